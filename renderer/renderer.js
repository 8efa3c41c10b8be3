// Paints the whole page from each state snapshot the launcher sends and turns
// the player's clicks into launcher commands. The page keeps no launcher
// state of its own: command results are never rendered, only broadcasts are.
// Every text that comes from the launcher is set as text content, never as
// markup.
//
// A busy launcher sends thousands of snapshots a second. The page paints at
// most once per display frame, from the newest one, and touches a text, an
// attribute or a class only when it differs from what is shown: a text
// replaced under the pointer between press and release makes no click.
(() => {
  'use strict';

  const TEST_REALM = 'test';
  const PRIMARY_REALM = 'seasonal';
  const EFFECTS_GROUP = 'effects';
  const HIDDEN_GROUP = 'localization';
  const STOP_FACE = 'Stop';
  const BYTE_UNITS = ['B', 'KiB', 'MiB', 'GiB'];
  const UPDATE_TOOLTIP =
    'Download and verify the new updater, then close and restart with the new version. ' +
    'The previous EXE is kept as a backup.';

  let currentState = null;
  // The newest snapshot not painted yet; an animation frame is asked for
  // while there is one.
  let pendingState = null;
  let frameAsked = false;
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

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  // An empty title is still written: the attribute says there is none.
  function setTitle(element, text) {
    if (element.getAttribute('title') !== text) element.title = text;
  }

  function setHidden(element, hidden) {
    if (element.hidden !== hidden) element.hidden = hidden;
  }

  function setDisabled(element, disabled) {
    if (element.disabled !== disabled) element.disabled = disabled;
  }

  function setChecked(element, checked) {
    if (element.checked !== checked) element.checked = checked;
  }

  function setAttribute(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }

  function setClass(element, name, on) {
    if (element.classList.contains(name) !== on) element.classList.toggle(name, on);
  }

  function setWidth(element, width) {
    if (element.style.width !== width) element.style.width = width;
  }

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
    setText(ui.status, text);
    setTitle(ui.status, text);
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
    setClass(fill, 'is-indeterminate', indeterminate);
    if (indeterminate) {
      setWidth(fill, '32%');
      return;
    }
    let percent = emptyIsDone ? 100 : 0;
    if (total > 0) percent = Math.min(100, Math.round((completed / total) * 100));
    setWidth(fill, `${percent}%`);
  }

  const isTestMode = (state) => state.selectedRealm === TEST_REALM;
  const hasGameFolder = (state) => state.installDir !== null && state.installDir !== undefined;

  function setPanelOpen(open) {
    setHidden(ui.customizePanel, !open);
    setAttribute(ui.customizeButton, 'aria-expanded', String(open));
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

    setDisabled(ui.customizeButton, locked || (!hasShownGroup && !hasTestServer));
    if (!hasShownGroup && !hasTestServer) setPanelOpen(false);

    setHidden(ui.customizeOptions, !hasShownGroup);
    setHidden(ui.testServerChoice, !hasTestServer);
    setChecked(ui.testServer, isTestMode(state));
    setDisabled(ui.testServer, locked);

    const selections = state.modifications ?? {};
    const signature = JSON.stringify([shown, selections]);
    if (signature !== customizationSignature) {
      customizationSignature = signature;
      buildOptionRows(shown, selections);
    }
    for (const input of ui.customizeOptions.querySelectorAll('input[type="radio"]')) {
      setDisabled(input, locked);
    }
  }

  function renderVersion(state) {
    const update = state.launcherUpdate ?? null;
    const updateError = state.launcherUpdateError ?? null;
    setText(ui.versionText, `Halvard Updater v${state.launcherVersion}`);
    setHidden(ui.updateButton, update === null);
    setHidden(ui.upToDate, !(state.launcherUpToDate === true && update === null));
    setHidden(ui.updateError, updateError === null);
    setTitle(
      ui.updateError,
      updateError === null ? '' : `Unable to check updater version: ${updateError}. Retrying every 15 minutes.`,
    );
    if (update !== null) {
      setText(ui.updateButton, state.updatingLauncher ? 'Updating updater...' : `⚠ Update updater · v${update.version}`);
      setTitle(ui.updateButton, UPDATE_TOOLTIP);
    }
    setDisabled(ui.updateButton, state.syncing || state.updatingLauncher);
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
    const details = ui.syncDetails;
    if (state.download || state.syncing || !state.lastSync) {
      if (details.hasChildNodes()) details.replaceChildren();
      return;
    }
    const completed = new Date(Number(state.lastSync.completedAt));
    const when = Number.isNaN(completed.getTime()) ? 'just now' : completed.toLocaleString();
    const text = `Last check ${when}`;
    const shown = details.firstElementChild;
    if (details.childNodes.length === 1 && shown !== null && shown.className === 'sync-details__summary') {
      setText(shown, text);
      return;
    }
    const summary = document.createElement('span');
    summary.className = 'sync-details__summary';
    summary.textContent = text;
    details.replaceChildren(summary);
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
    setClass(ui.totalFill, 'is-active', state.syncing);

    const download = state.download ?? null;
    const operation = state.operation ?? null;
    const record = download ?? operation;
    const done = record?.downloaded ?? record?.completed ?? 0;
    const total = record?.total ?? 0;
    if (download !== null) {
      setText(
        ui.progressMeta,
        `${formatBytes(done)} / ${formatBytes(total)} · ${formatBytes(download.bytesPerSecond)}/s`,
      );
    } else if (operation !== null) {
      setText(ui.progressMeta, `${done} / ${total}`);
    } else {
      setText(ui.progressMeta, state.syncing ? 'Working…' : '');
    }
    setFill(ui.currentFill, state.syncing && record === null, done, total);
    setClass(ui.currentFill, 'is-active', state.syncing);
    setHidden(ui.progressPanel, !state.syncing && record === null);
  }

  function realmButton(realm) {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.realm = realm.id;
    button.className =
      realm.id === PRIMARY_REALM ? 'realm-button realm-button--primary' : 'realm-button realm-button--ghost';
    button.textContent = realm.label;
    button.addEventListener('click', () => {
      window.launcher.selectRealm(realm.id).catch((error) => setStatus(`Update failed: ${errorMessage(error)}`));
    });
    return button;
  }

  // The picker is built anew only when the realms shown are not the
  // snapshot's: a button replaced under the pointer would lose its click.
  function renderRealms(state) {
    const realms = (state.realms ?? []).filter((realm) => realm.id !== TEST_REALM);
    const shown = [...ui.realmPicker.children];
    const same =
      shown.length === realms.length &&
      realms.every((realm, index) => shown[index].dataset.realm === realm.id && shown[index].textContent === realm.label);
    const buttons = same ? shown : realms.map(realmButton);
    buttons.forEach((button, index) => {
      const selected = realms[index].id === state.selectedRealm;
      setClass(button, 'is-selected', selected);
      setAttribute(button, 'aria-pressed', String(selected));
      setDisabled(button, state.syncing);
    });
    if (!same) ui.realmPicker.replaceChildren(...buttons);
  }

  function render(state) {
    currentState = state;
    const testMode = isTestMode(state);
    if (!testMode) lastProductionRealm = state.selectedRealm;
    setHidden(ui.testIndicator, !testMode);
    setClass(ui.realmPicker, 'is-test-mode', testMode);

    renderVersion(state);
    renderInfoFrame(state);
    setStatus(state.status);
    renderSyncDetails(state);

    setText(ui.fullCheck, state.syncing ? STOP_FACE : 'Full Check');
    setDisabled(ui.fullCheck, state.updatingLauncher);
    setText(ui.installDir, hasGameFolder(state) ? state.installDir : 'Choose game folder…');
    setDisabled(ui.installDir, state.syncing);

    setClass(ui.statusDot, 'is-busy', state.syncing);
    setClass(ui.statusDot, 'is-error', !state.syncing && /failed/i.test(state.status));
    setDisabled(ui.play, state.ready !== true);

    renderCustomizations(state);
    renderProgress(state);
    renderRealms(state);
  }

  // Only the newest snapshot waits for the next frame: one that a newer has
  // overtaken would never be seen.
  function receive(state) {
    pendingState = state;
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(() => {
      frameAsked = false;
      const newest = pendingState;
      pendingState = null;
      render(newest);
    });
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
    // A click means the face the player pressed: a press on "Stop" stops,
    // even when the job has ended and a repaint has changed the button by the
    // time the click is handled. A click from the keyboard has no press.
    let pressedFace = null;
    ui.fullCheck.addEventListener('pointerdown', () => {
      pressedFace = ui.fullCheck.textContent;
    });
    ui.fullCheck.addEventListener('click', (event) => {
      const face = event.detail > 0 && pressedFace !== null ? pressedFace : ui.fullCheck.textContent;
      pressedFace = null;
      const pending = face === STOP_FACE ? window.launcher.stopSync() : window.launcher.fullCheck();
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
    .then(() => window.launcher.onUpdate(receive))
    .then(() => window.launcher.getState())
    .then(receive)
    .catch((error) => {
      console.error('[launcher] failed to initialise state updates', error);
      setStatus(errorMessage(error));
    });
})();
