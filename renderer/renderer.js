// Paints the whole page from each state snapshot the launcher sends and turns
// the player's clicks into launcher commands. The page keeps no launcher
// state of its own: command results are never rendered, only broadcasts are.
// Every text that comes from the launcher is set as text content, never as
// markup.
(() => {
  'use strict';

  const TEST_REALM = 'test';
  const PRIMARY_REALM = 'seasonal';
  const EFFECTS_GROUP = 'effects';
  const HIDDEN_GROUP = 'localization';
  const BYTE_UNITS = ['B', 'KiB', 'MiB', 'GiB'];
  const UPDATE_TOOLTIP =
    'Download and verify the new updater, then close and restart with the new version. ' +
    'The previous EXE is kept as a backup.';

  let currentState = null;
  let currentInfoUrl = null;
  let customizationSignature = null;
  let lastProductionRealm = PRIMARY_REALM;

  const byId = (id) => document.getElementById(id);
  const ui = {
    minimize: byId('minimize'),
    close: byId('close'),
    versionText: byId('version-text'),
    upToDate: byId('launcher-up-to-date'),
    updateError: byId('launcher-update-error'),
    updateButton: byId('launcher-update'),
    realmPicker: byId('realm-picker'),
    website: byId('website'),
    totalFill: byId('total-progress-fill'),
    fullCheck: byId('full-check'),
    customizeButton: byId('customize-client'),
    customizePanel: byId('customize-panel'),
    customizeClose: byId('customize-close'),
    customizeOptions: byId('customize-options'),
    testServerChoice: byId('test-server-choice'),
    testServer: byId('test-server'),
    installDir: byId('install-dir'),
    statusDot: document.querySelector('.status-dot'),
    status: byId('status'),
    progressMeta: byId('current-progress-meta'),
    progressPanel: byId('current-progress-panel'),
    currentFill: byId('current-progress-fill'),
    syncDetails: byId('sync-details'),
    testIndicator: byId('test-server-indicator'),
    play: byId('play'),
  };

  // Launcher commands reject with plain texts; anything else that rejects
  // (the shell itself) may carry an Error with a message.
  function errorMessage(error) {
    if (error !== null && typeof error === 'object' && typeof error.message === 'string' && error.message) {
      return error.message;
    }
    return String(error);
  }

  // Most command errors are whole sentences already: a following sentence
  // must not leave two periods behind them.
  function asSentence(text) {
    return text.endsWith('.') ? text : `${text}.`;
  }

  function setStatus(text) {
    ui.status.textContent = text;
    ui.status.title = text;
  }

  function formatBytes(bytes) {
    let value = Number(bytes) || 0;
    let unit = 0;
    while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
      value /= 1024;
      unit += 1;
    }
    return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${BYTE_UNITS[unit]}`;
  }

  // `emptyIsDone`: a total of 0 reads as everything done rather than nothing.
  function setFill(fill, indeterminate, completed, total, emptyIsDone = false) {
    fill.classList.toggle('is-indeterminate', indeterminate);
    if (indeterminate) {
      fill.style.width = '32%';
      return;
    }
    let percent = emptyIsDone ? 100 : 0;
    if (total > 0) percent = Math.min(100, Math.round((completed / total) * 100));
    fill.style.width = `${percent}%`;
  }

  const isTestMode = (state) => state.selectedRealm === TEST_REALM;
  const hasGameFolder = (state) => state.installDir !== null && state.installDir !== undefined;

  function setPanelOpen(open) {
    ui.customizePanel.hidden = !open;
    ui.customizeButton.setAttribute('aria-expanded', String(open));
  }

  function choiceCaption(option) {
    if (option === '') return 'Base files';
    if (option === 'high') return 'High';
    if (option === 'low') return 'Low';
    return option;
  }

  function groupOptions(group, offered) {
    if (group === EFFECTS_GROUP) return ['high', 'low'].filter((option) => offered.includes(option));
    return ['', ...offered];
  }

  function orderGroups(groups) {
    const others = groups.filter((group) => group !== EFFECTS_GROUP).sort((a, b) => a.localeCompare(b));
    return groups.includes(EFFECTS_GROUP) ? [EFFECTS_GROUP, ...others] : others;
  }

  function buildOptionRows(shown, selections) {
    const rows = orderGroups(Object.keys(shown)).map((group, index) => {
      const row = document.createElement('div');
      row.className = 'customize-option-row';

      const label = document.createElement('span');
      label.className = 'customize-option-label';
      label.id = `customize-option-label-${index}`;
      label.textContent = group.charAt(0).toUpperCase() + group.slice(1);

      const choices = document.createElement('div');
      choices.className = 'customize-choice-group';
      choices.setAttribute('role', 'radiogroup');
      choices.setAttribute('aria-labelledby', label.id);

      const selected = selections[group] ?? '';
      for (const option of groupOptions(group, shown[group])) {
        const choice = document.createElement('label');
        choice.className = 'customize-choice';
        const input = document.createElement('input');
        input.type = 'radio';
        input.name = `mod-${group}`;
        input.value = option;
        input.checked = option === selected;
        input.addEventListener('change', () => onChoiceChange(input, group, option));
        const caption = document.createElement('span');
        caption.className = 'customize-choice__caption';
        caption.textContent = choiceCaption(option);
        choice.append(input, caption);
        choices.append(choice);
      }

      row.append(label, choices);
      return row;
    });
    ui.customizeOptions.replaceChildren(...rows);
  }

  function renderCustomizations(state) {
    const available = state.availableModifications ?? {};
    const shown = {};
    for (const [group, options] of Object.entries(available)) {
      if (group !== HIDDEN_GROUP) shown[group] = options;
    }
    const hasShownGroup = Object.keys(shown).length > 0;
    const hasTestServer = (state.realms ?? []).some((realm) => realm.id === TEST_REALM);
    const locked = state.syncing || !hasGameFolder(state);

    ui.customizeButton.disabled = locked || (!hasShownGroup && !hasTestServer);
    if (!hasShownGroup && !hasTestServer) setPanelOpen(false);

    ui.customizeOptions.hidden = !hasShownGroup;
    ui.testServerChoice.hidden = !hasTestServer;
    ui.testServer.checked = isTestMode(state);
    ui.testServer.disabled = locked;

    const selections = state.modifications ?? {};
    const signature = JSON.stringify([shown, selections]);
    if (signature !== customizationSignature) {
      customizationSignature = signature;
      buildOptionRows(shown, selections);
    }
    for (const input of ui.customizeOptions.querySelectorAll('input[type="radio"]')) {
      input.disabled = locked;
    }
  }

  function renderVersion(state) {
    const update = state.launcherUpdate ?? null;
    const updateError = state.launcherUpdateError ?? null;
    ui.versionText.textContent = `Halvard Updater v${state.launcherVersion}`;
    ui.updateButton.hidden = update === null;
    ui.upToDate.hidden = !(state.launcherUpToDate === true && update === null);
    ui.updateError.hidden = updateError === null;
    ui.updateError.title =
      updateError === null ? '' : `Unable to check updater version: ${updateError}. Retrying every 15 minutes.`;
    if (update !== null) {
      ui.updateButton.textContent = state.updatingLauncher
        ? 'Updating updater...'
        : `⚠ Update updater · v${update.version}`;
      ui.updateButton.title = UPDATE_TOOLTIP;
    }
    ui.updateButton.disabled = state.syncing || state.updatingLauncher;
  }

  function renderInfoFrame(state) {
    const realm = (state.realms ?? []).find((candidate) => candidate.id === state.selectedRealm);
    const address = realm && realm.infoUrl ? realm.infoUrl : state.homePage;
    // Navigating only on a new address keeps repaints from reloading the page
    // the player may be reading or scrolling.
    if (address && address !== currentInfoUrl) {
      currentInfoUrl = address;
      ui.website.src = address;
    }
  }

  function renderSyncDetails(state) {
    if (state.download || state.syncing || !state.lastSync) {
      ui.syncDetails.replaceChildren();
      return;
    }
    const completed = new Date(Number(state.lastSync.completedAt));
    const when = Number.isNaN(completed.getTime()) ? 'just now' : completed.toLocaleString();
    const summary = document.createElement('span');
    summary.className = 'sync-details__summary';
    summary.textContent = `Last check ${when}`;
    ui.syncDetails.replaceChildren(summary);
  }

  function renderProgress(state) {
    const progress = state.progress ?? null;
    // A check that found nothing to fetch reports 0 of 0: the folder is
    // complete, so the readiness bar is full. Without any figures it stays empty.
    setFill(
      ui.totalFill,
      state.syncing && progress === null,
      progress?.completed ?? 0,
      progress?.total ?? 0,
      progress !== null,
    );
    ui.totalFill.classList.toggle('is-active', state.syncing);

    const download = state.download ?? null;
    const operation = state.operation ?? null;
    const record = download ?? operation;
    const done = record?.downloaded ?? record?.completed ?? 0;
    const total = record?.total ?? 0;
    if (download !== null) {
      ui.progressMeta.textContent =
        `${formatBytes(done)} / ${formatBytes(total)} · ${formatBytes(download.bytesPerSecond)}/s`;
    } else if (operation !== null) {
      ui.progressMeta.textContent = `${done} / ${total}`;
    } else {
      ui.progressMeta.textContent = state.syncing ? 'Working…' : '';
    }
    setFill(ui.currentFill, state.syncing && record === null, done, total);
    ui.currentFill.classList.toggle('is-active', state.syncing);
    ui.progressPanel.hidden = !state.syncing && record === null;
  }

  function renderRealms(state) {
    const buttons = (state.realms ?? [])
      .filter((realm) => realm.id !== TEST_REALM)
      .map((realm) => {
        const selected = realm.id === state.selectedRealm;
        const button = document.createElement('button');
        button.type = 'button';
        button.className =
          realm.id === PRIMARY_REALM ? 'realm-button realm-button--primary' : 'realm-button realm-button--ghost';
        button.classList.toggle('is-selected', selected);
        button.textContent = realm.label;
        button.setAttribute('aria-pressed', String(selected));
        button.disabled = state.syncing;
        button.addEventListener('click', () => {
          window.launcher
            .selectRealm(realm.id)
            .catch((error) => setStatus(`Update failed: ${errorMessage(error)}`));
        });
        return button;
      });
    ui.realmPicker.replaceChildren(...buttons);
  }

  function render(state) {
    currentState = state;
    const testMode = isTestMode(state);
    if (!testMode) lastProductionRealm = state.selectedRealm;
    ui.testIndicator.hidden = !testMode;
    ui.realmPicker.classList.toggle('is-test-mode', testMode);

    renderVersion(state);
    renderInfoFrame(state);
    setStatus(state.status);
    renderSyncDetails(state);

    ui.fullCheck.textContent = state.syncing ? 'Stop' : 'Full Check';
    ui.fullCheck.disabled = state.updatingLauncher;
    ui.installDir.textContent = hasGameFolder(state) ? state.installDir : 'Choose game folder…';
    ui.installDir.disabled = state.syncing;

    ui.statusDot.classList.toggle('is-busy', state.syncing);
    ui.statusDot.classList.toggle('is-error', !state.syncing && /failed/i.test(state.status));
    ui.play.disabled = state.ready !== true;

    renderCustomizations(state);
    renderProgress(state);
    renderRealms(state);
  }

  function onChoiceChange(input, group, option) {
    if (!input.checked || currentState === null || currentState.syncing) return;
    const selections = { ...(currentState.modifications ?? {}), [group]: option };
    window.launcher.applyModifications(selections).catch((error) => {
      setStatus(`Customization failed: ${errorMessage(error)}`);
      // The refused choice must not stay ticked: show the selection in force.
      const inForce = currentState.modifications?.[group] ?? '';
      for (const radio of ui.customizeOptions.querySelectorAll('input[type="radio"]')) {
        if (radio.name === input.name) radio.checked = radio.value === inForce;
      }
    });
  }

  function onTestServerChange() {
    if (currentState === null || currentState.syncing) return;
    const box = ui.testServer;
    box.disabled = true;
    const realmId = box.checked ? TEST_REALM : lastProductionRealm;
    window.launcher.selectRealm(realmId).catch((error) => {
      box.checked = isTestMode(currentState);
      box.disabled = currentState.syncing || !hasGameFolder(currentState);
      setStatus(`Server change failed: ${errorMessage(error)}`);
    });
  }

  function onUpdateClick() {
    const button = ui.updateButton;
    button.disabled = true;
    window.launcher.downloadUpdate().catch((error) => {
      const text = `Update failed: ${asSentence(errorMessage(error))} Try again.`;
      button.title = text;
      setStatus(text);
      button.disabled = false;
    });
  }

  function wireControls() {
    ui.minimize.addEventListener('click', () => window.launcher.minimize().catch(() => {}));
    ui.close.addEventListener('click', () => window.launcher.close().catch(() => {}));
    ui.customizeButton.addEventListener('click', () => setPanelOpen(ui.customizePanel.hidden));
    ui.customizeClose.addEventListener('click', () => setPanelOpen(false));
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || ui.customizePanel.hidden) return;
      setPanelOpen(false);
      ui.customizeButton.focus();
    });
    ui.updateButton.addEventListener('click', onUpdateClick);
    ui.testServer.addEventListener('change', onTestServerChange);
    ui.fullCheck.addEventListener('click', () => {
      const pending = currentState?.syncing ? window.launcher.stopSync() : window.launcher.fullCheck();
      pending.catch((error) => setStatus(errorMessage(error)));
    });
    ui.installDir.addEventListener('click', () => {
      window.launcher.chooseInstallDir().catch((error) => setStatus(errorMessage(error)));
    });
    ui.play.addEventListener('click', () => {
      setStatus('Starting game...');
      window.launcher.play().catch((error) => setStatus(`Launch failed: ${errorMessage(error)}`));
    });
  }

  wireControls();
  // Subscribing before the first read means no broadcast can fall between
  // the two.
  Promise.resolve()
    .then(() => window.launcher.onUpdate(render))
    .then(() => window.launcher.getState())
    .then(render)
    .catch((error) => {
      console.error('[launcher] failed to initialise state updates', error);
      setStatus(errorMessage(error));
    });
})();
