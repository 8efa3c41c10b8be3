// The page's only way to the launcher: wraps the shell's invoke and listen
// functions as window.launcher and writes one console line per command, so a
// developer tools session shows every round trip with its duration.
(() => {
  'use strict';

  const UPDATE_EVENT = 'launcher:update';

  function shell() {
    const api = window.__LAUNCHER_SHELL__;
    if (!api) throw new Error('The launcher shell is not available.');
    return api;
  }

  function invokeLauncher(command, args) {
    const started = performance.now();
    const sent = args === undefined ? {} : args;
    const elapsed = () => Math.round(performance.now() - started);
    console.info(`[launcher] command started: ${command}`, sent);
    let pending;
    try {
      pending = Promise.resolve(shell().invoke(command, sent));
    } catch (error) {
      pending = Promise.reject(error);
    }
    return pending.then(
      (result) => {
        console.info(`[launcher] command completed: ${command} (${elapsed()} ms)`);
        return result;
      },
      (error) => {
        console.error(`[launcher] command failed: ${command} (${elapsed()} ms)`, error);
        throw error;
      },
    );
  }

  function onUpdate(handler) {
    try {
      return Promise.resolve(
        shell().listen(UPDATE_EVENT, (payload) => {
          console.info('[launcher] state update received', payload);
          handler(payload);
        }),
      );
    } catch (error) {
      return Promise.reject(error);
    }
  }

  window.launcher = Object.freeze({
    getState: () => invokeLauncher('launcher_get_state'),
    downloadUpdate: () => invokeLauncher('launcher_download_update'),
    selectRealm: (realmId) => invokeLauncher('launcher_select_realm', { realmId }),
    chooseInstallDir: () => invokeLauncher('launcher_choose_install_dir'),
    fullCheck: () => invokeLauncher('launcher_full_check'),
    stopSync: () => invokeLauncher('launcher_stop_sync'),
    applyModifications: (selections) => invokeLauncher('launcher_apply_modifications', { selections }),
    play: () => invokeLauncher('launcher_play'),
    minimize: () => invokeLauncher('launcher_minimize'),
    close: () => invokeLauncher('launcher_close'),
    onUpdate,
  });
})();
