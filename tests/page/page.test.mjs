// What the player sees and what the page asks of the launcher, in a real
// browser under the window's content-security policy.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createPagePool, launchBrowser, snapshot, startPageServer, WEB_ORIGIN } from './harness.mjs';

// Tests of one group run side by side, each on its own page.
const CONCURRENCY = 4;

let browser;
let server;
let pages;

before(async () => {
  [browser, server] = await Promise.all([launchBrowser(), startPageServer()]);
  pages = createPagePool(browser, server, CONCURRENCY);
});

after(async () => {
  await pages?.close();
  await Promise.all([browser?.close(), server?.close()]);
});

// Runs a test on a fresh page and fails it on any policy violation, page
// error, console error or outside request that happened meanwhile.
async function withPage(options, body) {
  const problems = await pages.run(options, body);
  assert.deepEqual(problems, [], 'the page reported problems');
}

const CATALOGUE = {
  effects: ['low', 'high'],
  localization: ['de', 'fr'],
  ui: ['classic', 'modern'],
};

describe('before the first snapshot', { concurrency: CONCURRENCY }, () => {
  test('the page shows its initial texts, an empty picker, a blank frame and a disabled Play button', () =>
    withPage({}, async (launcher, page) => {
      assert.equal(await launcher.text('#status'), 'Starting launcher...');
      assert.equal(await launcher.text('#version-text'), 'Halvard Updater');
      assert.equal(await page.locator('#realm-picker > *').count(), 0);
      assert.equal(await page.locator('#website').getAttribute('src'), null);
      assert.equal(await page.locator('#play').isDisabled(), true);
      assert.equal(await page.title(), 'Brackwater Launcher');
    }));

  test('the document carries the fixed labels, titles and texts', () =>
    withPage({}, async (_launcher, page) => {
      const cases = [
        ['#minimize', { text: '−', title: 'Minimize', 'aria-label': 'Minimize' }],
        ['#close', { text: '✕', title: 'Close', 'aria-label': 'Close' }],
        ['.brand-overlay img', { alt: 'Tide Wane', src: 'assets/logo.png' }],
        ['#launcher-up-to-date', { text: '✓', title: 'Updater is up to date' }],
        ['#launcher-update-error', { text: '⚠', role: 'img', 'aria-label': 'Unable to check updater version' }],
        ['.server-label', { text: 'Choose your server:' }],
        ['#realm-picker', { 'aria-label': 'Select server' }],
        ['#website', { title: 'Brackwater website', referrerpolicy: 'strict-origin-when-cross-origin' }],
        ['.total-progress-bar', { 'aria-label': 'Total update readiness' }],
        ['.launcher-bar', { 'aria-label': 'Game launcher' }],
        ['#full-check', { text: 'Full Check' }],
        ['#customize-client', { 'aria-expanded': 'false', 'aria-controls': 'customize-panel' }],
        ['#customize-close', { text: '✕', 'aria-label': 'Close client customization' }],
        ['#customize-options', { 'aria-label': 'Client options' }],
        ['#install-dir', { title: 'Choose game folder' }],
        ['#current-progress-panel', { 'aria-label': 'Update progress' }],
        ['#test-server-indicator', { role: 'status' }],
        ['#play', { text: 'Play Now' }],
      ];
      for (const [selector, expected] of cases) {
        const element = page.locator(selector);
        for (const [name, value] of Object.entries(expected)) {
          const actual = name === 'text' ? (await element.textContent()).trim() : await element.getAttribute(name);
          assert.equal(actual, value, `${selector} ${name}`);
        }
      }
      const scripts = await page.evaluate(() => [...document.scripts].map((script) => script.getAttribute('src')));
      assert.deepEqual(scripts, ['launcher-bridge.js', 'renderer.js']);
    }));
});

describe('start-up', { concurrency: CONCURRENCY }, () => {
  test('subscribes to updates first and reads the state only once the subscription stands', () =>
    withPage({ holdListen: true }, async (launcher, page) => {
      await page.waitForFunction(() => window.__fakeShell.log.length > 0);
      await launcher.flush();
      assert.deepEqual(await launcher.log(), [{ kind: 'listen', event: 'launcher:update' }]);

      await page.evaluate(() => window.__fakeShell.releaseListen());
      await launcher.start(snapshot({ status: 'Checking for missing or changed files...' }));
      assert.deepEqual(await launcher.log(), [
        { kind: 'listen', event: 'launcher:update' },
        { kind: 'invoke', command: 'launcher_get_state', args: {} },
      ]);
      assert.equal(await launcher.text('#status'), 'Checking for missing or changed files...');
    }));

  for (const [name, rejection, shown] of [
    ['a plain text', 'The shell refused the call.', 'The shell refused the call.'],
    ['an error object', { message: 'channel closed' }, 'channel closed'],
  ]) {
    test(`a failed first read shows ${name} as the status`, () =>
      withPage({}, async (launcher, page) => {
        await launcher.reject('launcher_get_state', rejection);
        assert.equal(await launcher.text('#status'), shown);
        assert.equal(await page.locator('#status').getAttribute('title'), shown);
        assert.ok(
          launcher.consoleLines.some(
            (line) => line.type === 'error' && line.text.startsWith('[launcher] failed to initialise state updates'),
          ),
        );
      }));
  }

  test('the bridge writes a console line for every command and update', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start();
      await launcher.push(snapshot());
      await page.click('#full-check');
      await launcher.reject('launcher_full_check', 'Wait for the current update to finish first.');
      const lines = launcher.consoleLines.map((line) => `${line.type} ${line.text}`);
      const expected = [
        /^info \[launcher\] command started: launcher_get_state \{\}$/,
        /^info \[launcher\] command completed: launcher_get_state \(\d+ ms\)$/,
        /^info \[launcher\] state update received /,
        /^info \[launcher\] command started: launcher_full_check \{\}$/,
        /^error \[launcher\] command failed: launcher_full_check \(\d+ ms\) Wait for the current update/,
      ];
      assert.equal(lines.length, expected.length, lines.join('\n'));
      expected.forEach((pattern, index) => assert.match(lines[index], pattern));
    }));
});

describe('progress', { concurrency: CONCURRENCY }, () => {
  test('a syncing snapshot without progress sweeps both bars and locks the controls', () =>
    withPage({ motion: true }, async (launcher, page) => {
      await launcher.start(snapshot({ availableModifications: CATALOGUE }));
      await launcher.push(
        snapshot({ syncing: true, ready: false, status: 'Fetching files.xml...', availableModifications: CATALOGUE }),
      );
      for (const fill of ['#total-progress-fill', '#current-progress-fill']) {
        const state = await page.locator(fill).evaluate((element) => ({
          indeterminate: element.classList.contains('is-indeterminate'),
          active: element.classList.contains('is-active'),
          width: element.style.width,
          animation: getComputedStyle(element).animationName,
        }));
        assert.deepEqual(state, { indeterminate: true, active: true, width: '32%', animation: 'progress-sweep' }, fill);
      }
      assert.equal(await launcher.text('#current-progress-meta'), 'Working…');
      assert.equal(await launcher.text('#full-check'), 'Stop');
      assert.equal(await page.locator('#current-progress-panel').isVisible(), true);
      const enabled = await page.evaluate(() =>
        [...document.querySelectorAll('.realm-button, #install-dir, #customize-client, input')]
          .filter((element) => !element.disabled)
          .map((element) => element.id || element.textContent || element.value),
      );
      assert.deepEqual(enabled, []);
      assert.equal(await page.locator('.realm-button').count(), 2);
      assert.equal(await page.locator('#customize-options input').count(), 5);
    }));

  const figureCases = [
    {
      name: 'a download in KiB and MiB',
      record: { download: { file: 'system/l2.exe', downloaded: 1536, total: 1048576, bytesPerSecond: 2048 } },
      meta: '1.5 KiB / 1.0 MiB · 2.0 KiB/s',
      width: '0%',
    },
    {
      name: 'a download below one KiB',
      record: { download: { file: 'a.bin', downloaded: 1023, total: 1024, bytesPerSecond: 0 } },
      meta: '1023 B / 1.0 KiB · 0 B/s',
      width: '100%',
    },
    {
      name: 'a download beyond the GiB range',
      record: { download: { file: 'b.bin', downloaded: 3 * 1024 ** 3, total: 2 * 1024 ** 4, bytesPerSecond: 5 * 1024 ** 2 } },
      meta: '3.0 GiB / 2048.0 GiB · 5.0 MiB/s',
      width: '0%',
    },
    { name: 'a check operation', record: { operation: { completed: 3, total: 7 } }, meta: '3 / 7', width: '43%' },
    { name: 'an operation past its total', record: { operation: { completed: 9, total: 4 } }, meta: '9 / 4', width: '100%' },
    { name: 'an operation of nothing', record: { operation: { completed: 0, total: 0 } }, meta: '0 / 0', width: '0%' },
  ];
  // One page repaints from snapshot to snapshot, as the launcher's page does.
  test('the current figures and fill follow the download, else the operation', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start();
      for (const { name, record, meta, width } of figureCases) {
        await launcher.push(snapshot({ syncing: true, ready: false, status: 'Downloading...', ...record }));
        assert.equal(await launcher.text('#current-progress-meta'), meta, name);
        const fill = await page.locator('#current-progress-fill').evaluate((element) => ({
          width: element.style.width,
          indeterminate: element.classList.contains('is-indeterminate'),
        }));
        assert.deepEqual(fill, { width, indeterminate: false }, name);
      }
    }));

  test('the total bar shows completed against total, and an idle launcher hides the current panel', () =>
    withPage({ motion: true }, async (launcher, page) => {
      await launcher.start(
        snapshot({ syncing: true, ready: false, progress: { completed: 1, total: 3 }, status: 'Checking...' }),
      );
      const fill = page.locator('#total-progress-fill');
      assert.equal(await fill.evaluate((element) => element.style.width), '33%');
      assert.equal(await fill.evaluate((element) => getComputedStyle(element).animationName), 'progress-pulse');

      await launcher.push(snapshot({ progress: { completed: 3, total: 3 } }));
      assert.equal(await fill.evaluate((element) => element.style.width), '100%');
      assert.equal(await fill.evaluate((element) => element.classList.contains('is-active')), false);
      assert.equal(await page.locator('#current-progress-panel').isVisible(), false);
      assert.equal(await launcher.text('#current-progress-meta'), '');
    }));

  const emptyTotalCases = [
    { name: 'a check that found nothing to do', state: { ready: true, progress: { completed: 0, total: 0 }, status: 'Files are up to date.' }, width: '100%' },
    { name: 'a download stage with nothing to fetch', state: { syncing: true, ready: false, progress: { completed: 0, total: 0 }, status: 'Downloading 0 missing or changed files...' }, width: '100%' },
    { name: 'no figures yet', state: { progress: null, status: 'Choose your game folder first.' }, width: '0%' },
    { name: 'nothing of some files done', state: { syncing: true, ready: false, progress: { completed: 0, total: 5 }, status: 'Checking...' }, width: '0%' },
  ];

  // One page repaints from case to case, so a bar left full by the case
  // before shows too.
  test('0 of 0 is a full total bar; no figures leave it empty', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start();
      for (const { name, state, width } of emptyTotalCases) {
        await launcher.push(snapshot(state));
        const fill = await page.locator('#total-progress-fill').evaluate((element) => ({
          width: element.style.width,
          indeterminate: element.classList.contains('is-indeterminate'),
        }));
        assert.deepEqual(fill, { width, indeterminate: false }, name);
      }
    }));

  test('with reduced motion no animation or transition runs', () =>
    withPage({ motion: false }, async (launcher, page) => {
      await launcher.start(snapshot({ syncing: true, ready: false, status: 'Fetching files.xml...' }));
      const motion = await page.evaluate(() =>
        ['#total-progress-fill', '#current-progress-fill', '.play-button'].map((selector) => {
          const style = getComputedStyle(document.querySelector(selector));
          const after = getComputedStyle(document.querySelector(selector), '::after');
          return [style.animationName, after.animationName, style.transitionDuration];
        }),
      );
      assert.deepEqual(motion, Array(3).fill(['none', 'none', '0s']));
    }));

  const detailCases = [
    { name: 'an idle launcher after a check', state: { lastSync: { criticalChecked: 4, normalChecked: 9, completedAt: 1718000000000 } }, expected: `Last check ${'LOCAL'}` },
    { name: 'a completion time no date can hold', state: { lastSync: { criticalChecked: 0, normalChecked: 0, completedAt: 1e300 } }, expected: 'Last check just now' },
    { name: 'a running check', state: { syncing: true, lastSync: { criticalChecked: 1, normalChecked: 1, completedAt: 1718000000000 } }, expected: '' },
    { name: 'a download', state: { download: { file: 'a', downloaded: 1, total: 2, bytesPerSecond: 1 }, lastSync: { criticalChecked: 1, normalChecked: 1, completedAt: 1 } }, expected: '' },
    { name: 'no check yet', state: {}, expected: '' },
  ];
  test('the details line tells when the last check ended, only while idle', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start();
      const local = await page.evaluate(() => new Date(1718000000000).toLocaleString());
      for (const { name, state, expected } of detailCases) {
        await launcher.push(snapshot(state));
        const details = await page.locator('#sync-details').evaluate((element) => ({
          text: element.textContent,
          classes: [...element.children].map((child) => child.className),
        }));
        const text = expected.replace('LOCAL', local);
        assert.deepEqual(details, { text, classes: text ? ['sync-details__summary'] : [] }, name);
      }
    }));
});

describe('status', { concurrency: CONCURRENCY }, () => {
  const dotCases = [
    { syncing: false, status: 'Files are up to date.', dot: [] },
    { syncing: false, status: 'Update failed: The connection was reset.', dot: ['is-error'] },
    { syncing: false, status: 'Game start FAILED.', dot: ['is-error'] },
    { syncing: true, status: 'Update failed: The connection was reset.', dot: ['is-busy'] },
    { syncing: true, status: 'Fetching files.xml...', dot: ['is-busy'] },
  ];
  test('the status dot follows syncing and the word "failed"', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start();
      for (const { syncing, status, dot } of dotCases) {
        await launcher.push(snapshot({ syncing, status }));
        const classes = await page.locator('.status-dot').evaluate((element) =>
          ['is-busy', 'is-error'].filter((name) => element.classList.contains(name)),
        );
        assert.deepEqual(classes, dot, `${syncing} ${status}`);
        assert.equal(await launcher.text('#status'), status);
        assert.equal(await page.locator('#status').getAttribute('title'), status);
      }
    }));

  test('launcher texts are shown as text, never as markup', () =>
    withPage({}, async (launcher, page) => {
      const hostile = '<img src=x onerror="window.__hit=1">';
      await launcher.start(
        snapshot({
          status: hostile,
          installDir: hostile,
          realms: [{ id: 'seasonal', label: hostile, infoUrl: '' }],
          availableModifications: { [hostile]: [hostile] },
        }),
      );
      assert.equal(await launcher.text('#status'), hostile);
      assert.equal(await launcher.text('#install-dir'), hostile);
      assert.equal(await launcher.text('.realm-button'), hostile);
      assert.equal(await page.locator('body img').count(), 1);
      assert.equal(await page.evaluate(() => window.__hit), undefined);
    }));

  test('the folder button shows the folder, or asks for one', () =>
    withPage({}, async (launcher) => {
      await launcher.start(snapshot({ installDir: 'D:\\Spiele\\Brackwater Küste' }));
      assert.equal(await launcher.text('#install-dir'), 'D:\\Spiele\\Brackwater Küste');
      await launcher.push(snapshot({ installDir: null, ready: false }));
      assert.equal(await launcher.text('#install-dir'), 'Choose game folder…');
    }));

  test('Play is enabled exactly when the snapshot says ready', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot({ ready: false }));
      assert.equal(await page.locator('#play').isDisabled(), true);
      await launcher.push(snapshot({ ready: true }));
      assert.equal(await page.locator('#play').isDisabled(), false);
    }));
});

describe('version row', { concurrency: CONCURRENCY }, () => {
  const update = { version: '0.6.0', url: 'https://updates.example/launcher.exe', sha256: null };
  const cases = [
    { name: 'up to date', state: {}, shown: ['#launcher-up-to-date'] },
    { name: 'not yet checked', state: { launcherUpToDate: false }, shown: [] },
    { name: 'an update offered', state: { launcherUpdate: update }, shown: ['#launcher-update'], button: '⚠ Update updater · v0.6.0', disabled: false },
    { name: 'an update while syncing', state: { launcherUpdate: update, syncing: true }, shown: ['#launcher-update'], button: '⚠ Update updater · v0.6.0', disabled: true },
    { name: 'the update running', state: { launcherUpdate: update, updatingLauncher: true }, shown: ['#launcher-update'], button: 'Updating updater...', disabled: true },
    { name: 'a failed check', state: { launcherUpToDate: false, launcherUpdateError: 'timed out' }, shown: ['#launcher-update-error'] },
  ];
  test('the version row shows the version, the update offer and the check result', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start();
      for (const { name, state, shown, button, disabled } of cases) {
        await launcher.push(snapshot(state));
        assert.equal(await launcher.text('#version-text'), 'Halvard Updater v0.5.0', name);
        const visible = [];
        for (const selector of ['#launcher-up-to-date', '#launcher-update-error', '#launcher-update']) {
          if (await page.locator(selector).isVisible()) visible.push(selector);
        }
        assert.deepEqual(visible, shown, name);
        const errorTitle = await page.locator('#launcher-update-error').getAttribute('title');
        assert.equal(
          errorTitle,
          state.launcherUpdateError
            ? `Unable to check updater version: ${state.launcherUpdateError}. Retrying every 15 minutes.`
            : '',
          name,
        );
        if (button !== undefined) {
          const element = page.locator('#launcher-update');
          assert.equal(await element.textContent(), button, name);
          assert.equal(await element.isDisabled(), disabled, name);
          assert.equal(
            await element.getAttribute('title'),
            'Download and verify the new updater, then close and restart with the new version. The previous EXE is kept as a backup.',
            name,
          );
        }
      }
    }));
});

describe('realms and the information frame', { concurrency: CONCURRENCY }, () => {
  test('the picker has one button per realm but the test server, the primary one first', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot({ selectedRealm: 'longterm' }));
      const buttons = await page.locator('.realm-button').evaluateAll((elements) =>
        elements.map((element) => [element.textContent, element.className, element.getAttribute('aria-pressed')]),
      );
      assert.deepEqual(buttons, [
        ['Seasonal', 'realm-button realm-button--primary', 'false'],
        ['Long term', 'realm-button realm-button--ghost is-selected', 'true'],
      ]);
      await page.getByRole('button', { name: 'Seasonal' }).click();
      assert.deepEqual(await launcher.invocations('launcher_select_realm'), [
        { kind: 'invoke', command: 'launcher_select_realm', args: { realmId: 'seasonal' } },
      ]);
    }));

  test('a repaint never reloads the frame; a new realm page does', () =>
    withPage({}, async (launcher, page) => {
      const seasonal = `${WEB_ORIGIN}/html/updater/seasonal-responsive.html`;
      await launcher.start();
      for (const status of ['Fetching files.xml...', 'Checking for missing or changed files...', 'Files are up to date.']) {
        await launcher.push(snapshot({ status }));
      }
      await page.frameLocator('#website').locator('h1').waitFor();
      assert.deepEqual(launcher.frameLoads, [seasonal]);

      await launcher.push(snapshot({ selectedRealm: 'longterm' }));
      await launcher.push(snapshot({ selectedRealm: 'longterm', status: 'Done.' }));
      assert.equal(await page.locator('#website').getAttribute('src'), `${WEB_ORIGIN}/html/updater/longterm-responsive.html`);
      await page.frameLocator('#website').locator('h1').waitFor();
      assert.equal(launcher.frameLoads.length, 2);
    }));

  const addressCases = [
    { name: 'the selected realm page', state: {}, src: `${WEB_ORIGIN}/html/updater/seasonal-responsive.html` },
    { name: 'the home page for an unknown realm', state: { selectedRealm: 'retired' }, src: `${WEB_ORIGIN}/` },
    {
      name: 'the home page for a realm without a page',
      state: { realms: [{ id: 'seasonal', label: 'Seasonal', infoUrl: '' }] },
      src: `${WEB_ORIGIN}/`,
    },
    { name: 'nothing when there is no address at all', state: { selectedRealm: 'retired', homePage: '' }, src: null },
  ];
  for (const { name, state, src } of addressCases) {
    test(`the frame shows ${name}`, () =>
      withPage({}, async (launcher, page) => {
        await launcher.start(snapshot(state));
        assert.equal(await page.locator('#website').getAttribute('src'), src);
      }));
  }
});

describe('customisation panel', { concurrency: CONCURRENCY }, () => {
  test('shows Effects (High, Low) and Ui (Base files, then its options), no localization row', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot({ availableModifications: CATALOGUE, modifications: { ui: 'modern' } }));
      await page.click('#customize-client');
      const rows = await page.locator('.customize-option-row').evaluateAll((elements) =>
        elements.map((row) => ({
          label: row.querySelector('.customize-option-label').textContent,
          group: row.querySelector('.customize-choice-group').getAttribute('role'),
          choices: [...row.querySelectorAll('.customize-choice')].map((choice) => {
            const input = choice.querySelector('input');
            return [choice.textContent, input.name, input.value, input.checked];
          }),
        })),
      );
      assert.deepEqual(rows, [
        {
          label: 'Effects',
          group: 'radiogroup',
          choices: [
            ['High', 'mod-effects', 'high', false],
            ['Low', 'mod-effects', 'low', false],
          ],
        },
        {
          label: 'Ui',
          group: 'radiogroup',
          choices: [
            ['Base files', 'mod-ui', '', false],
            ['classic', 'mod-ui', 'classic', false],
            ['modern', 'mod-ui', 'modern', true],
          ],
        },
      ]);
      assert.equal(await page.getByRole('radiogroup', { name: 'Ui' }).count(), 1);

      await page.getByText('High', { exact: true }).click();
      assert.deepEqual(await launcher.invocations('launcher_apply_modifications'), [
        { kind: 'invoke', command: 'launcher_apply_modifications', args: { selections: { ui: 'modern', effects: 'high' } } },
      ]);
    }));

  test('groups after Effects follow the locale order, and the effects group offers only what the catalogue has', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(
        snapshot({ availableModifications: { zeta: ['z1'], effects: ['low'], Alpha: ['a1'], beta: [] } }),
      );
      const rows = await page.locator('.customize-option-row').evaluateAll((elements) =>
        elements.map((row) => `${row.firstChild.textContent}: ${[...row.querySelectorAll('input')].map((i) => i.value || '-').join(',')}`),
      );
      assert.deepEqual(rows, ['Effects: low', 'Alpha: -,a1', 'Beta: -', 'Zeta: -,z1']);
    }));

  test('rows are rebuilt only when the groups or the selections change', () =>
    withPage({}, async (launcher, page) => {
      const state = snapshot({ availableModifications: CATALOGUE, modifications: { ui: 'classic' } });
      await launcher.start(state);
      const mark = () => page.evaluate(() => (document.querySelector('.customize-option-row').dataset.seen = 'yes'));
      const marked = () => page.evaluate(() => document.querySelector('.customize-option-row').dataset.seen === 'yes');
      await mark();
      await launcher.push({ ...state, status: 'Checking...', syncing: true });
      assert.equal(await marked(), true);
      assert.equal(await page.locator('#customize-options input:disabled').count(), 5);
      await launcher.push({ ...state, modifications: { ui: 'modern' } });
      assert.equal(await marked(), false);
      assert.equal(await page.locator('#customize-options input:checked').getAttribute('value'), 'modern');
    }));

  const availabilityCases = [
    { name: 'no game folder', state: { installDir: null, availableModifications: CATALOGUE }, button: true, radios: true, box: true },
    { name: 'nothing to customise and no test server', state: { realms: [{ id: 'seasonal', label: 'S', infoUrl: '' }], availableModifications: { localization: ['de'] } }, button: true, options: false, choice: false },
    { name: 'only the test server', state: { availableModifications: {} }, button: false, options: false, choice: true, box: false },
    { name: 'groups and a test server', state: { availableModifications: CATALOGUE }, button: false, options: true, choice: true, box: false, radios: false },
  ];
  test('the panel controls follow the folder, the catalogue and the test server', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start();
      for (const { name, state, button, radios, box, options, choice } of availabilityCases) {
        await launcher.push(snapshot(state));
        assert.equal(await page.locator('#customize-client').isDisabled(), button, name);
        if (radios !== undefined) {
          const states = await page
            .locator('#customize-options input')
            .evaluateAll((inputs) => inputs.map((input) => input.disabled));
          assert.ok(states.length > 0 && states.every((disabled) => disabled === radios), name);
        }
        if (box !== undefined) assert.equal(await page.locator('#test-server').isDisabled(), box, name);
        if (options !== undefined) {
          const hidden = await page.locator('#customize-options').evaluate((element) => element.hidden);
          assert.equal(hidden, !options, name);
        }
        if (choice !== undefined) {
          const hidden = await page.locator('#test-server-choice').evaluate((element) => element.hidden);
          assert.equal(hidden, !choice, name);
        }
      }
    }));

  test('the panel opens and closes by its button, its close button and Escape', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot({ availableModifications: CATALOGUE }));
      const panel = page.locator('#customize-panel');
      const button = page.locator('#customize-client');
      await button.click();
      assert.equal(await panel.isVisible(), true);
      assert.equal(await button.getAttribute('aria-expanded'), 'true');
      await page.click('#customize-close');
      assert.equal(await panel.isVisible(), false);
      assert.equal(await button.getAttribute('aria-expanded'), 'false');

      await button.click();
      await page.locator('#customize-close').focus();
      await page.keyboard.press('Escape');
      assert.equal(await panel.isVisible(), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'customize-client');

      await button.click();
      await launcher.push(snapshot({ realms: [{ id: 'seasonal', label: 'S', infoUrl: '' }] }));
      assert.equal(await panel.isVisible(), false, 'closed once nothing is left to show');
    }));

  test('a refused choice goes back to the selection in force', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot({ availableModifications: CATALOGUE, modifications: { ui: 'classic' } }));
      await page.click('#customize-client');
      await page.getByText('modern', { exact: true }).click();
      await launcher.reject('launcher_apply_modifications', 'Unknown customization ui/modern.');
      assert.equal(await launcher.text('#status'), 'Customization failed: Unknown customization ui/modern.');
      assert.equal(await page.locator('input[name="mod-ui"]:checked').getAttribute('value'), 'classic');
    }));
});

describe('test server switch', { concurrency: CONCURRENCY }, () => {
  test('switching on and off returns to the realm selected before, not the primary one', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot({ selectedRealm: 'longterm' }));
      await page.click('#customize-client');
      await page.check('#test-server');
      assert.equal(await page.locator('#test-server').isDisabled(), true, 'disabled while the change runs');
      await launcher.settle('launcher_select_realm', snapshot({ selectedRealm: 'test' }));
      await launcher.push(snapshot({ selectedRealm: 'test' }));
      assert.equal(await page.locator('#test-server-indicator').isVisible(), true);
      assert.equal(await page.locator('#realm-picker').getAttribute('class'), 'realm-picker is-test-mode');
      assert.equal(await page.locator('.realm-button.is-selected').count(), 0);

      await page.uncheck('#test-server');
      await launcher.settle('launcher_select_realm', snapshot({ selectedRealm: 'longterm' }));
      await launcher.push(snapshot({ selectedRealm: 'longterm' }));
      const realms = (await launcher.invocations('launcher_select_realm')).map((entry) => entry.args.realmId);
      assert.deepEqual(realms, ['test', 'longterm']);
      assert.equal(await page.locator('#test-server-indicator').isVisible(), false);
      assert.equal(await page.locator('#realm-picker').getAttribute('class'), 'realm-picker');
    }));

  test('a change while syncing is ignored', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot());
      await page.click('#customize-client');
      // The box is disabled while syncing; the handler must refuse a change
      // that arrives anyway, for example from a snapshot that came in between.
      await launcher.push(snapshot({ syncing: true }));
      await page.locator('#test-server').evaluate((box) => {
        box.disabled = false;
        box.click();
      });
      await launcher.flush();
      assert.deepEqual(await launcher.invocations('launcher_select_realm'), []);
    }));
});

describe('failed commands', { concurrency: CONCURRENCY }, () => {
  const setups = {
    realm: async (page) => page.getByRole('button', { name: 'Long term' }).click(),
    testServer: async (page) => {
      await page.click('#customize-client');
      await page.check('#test-server');
    },
    choice: async (page) => {
      await page.click('#customize-client');
      await page.getByText('Low', { exact: true }).click();
    },
    play: async (page) => page.click('#play'),
    fullCheck: async (page) => page.click('#full-check'),
    folder: async (page) => page.click('#install-dir'),
    update: async (page) => page.click('#launcher-update'),
  };
  const cases = [
    ['realm button', 'realm', 'launcher_select_realm', 'The updater is updating itself. Please wait.', 'Update failed: The updater is updating itself. Please wait.'],
    ['test-server switch', 'testServer', 'launcher_select_realm', 'Unknown realm.', 'Server change failed: Unknown realm.'],
    ['customisation choice', 'choice', 'launcher_apply_modifications', 'Wait for the current update to finish first.', 'Customization failed: Wait for the current update to finish first.'],
    ['Play refused', 'play', 'launcher_play', 'Wait for the client update to finish before playing.', 'Launch failed: Wait for the client update to finish before playing.'],
    ['Play failed to start', 'play', 'launcher_play', 'The game could not be started. Log: C:\\Users\\p\\launcher-launch.log', 'Launch failed: The game could not be started. Log: C:\\Users\\p\\launcher-launch.log'],
    ['Full Check', 'fullCheck', 'launcher_full_check', 'Wait for the current update to finish first.', 'Wait for the current update to finish first.'],
    ['folder choice', 'folder', 'launcher_choose_install_dir', 'The updater is updating itself. Please wait.', 'The updater is updating itself. Please wait.'],
    ['Full Check rejected by the shell', 'fullCheck', 'launcher_full_check', { message: 'invoke channel closed' }, 'invoke channel closed'],
    ['update button', 'update', 'launcher_download_update', 'The download was refused.', 'Update failed: The download was refused. Try again.'],
    ['update button, a text without a final period', 'update', 'launcher_download_update', 'connection reset', 'Update failed: connection reset. Try again.'],
  ];
  const state = snapshot({
    availableModifications: CATALOGUE,
    launcherUpdate: { version: '0.6.0', url: 'https://updates.example/l.exe', sha256: 'ab' },
  });
  for (const [name, setup, command, rejection, shown] of cases) {
    test(`${name} shows "${shown}"`, () =>
      withPage({}, async (launcher, page) => {
        await launcher.start(state);
        await setups[setup](page);
        await launcher.waitForPending(command);
        if (setup === 'play') assert.equal(await launcher.text('#status'), 'Starting game...');
        await launcher.reject(command, rejection);
        assert.equal(await launcher.text('#status'), shown);
        assert.equal(await page.locator('#status').getAttribute('title'), shown);
      }));
  }

  test('a failed test-server change puts the box back and enables it', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot());
      await page.click('#customize-client');
      await page.check('#test-server');
      await launcher.reject('launcher_select_realm', 'Unknown realm.');
      assert.equal(await page.locator('#test-server').isChecked(), false);
      assert.equal(await page.locator('#test-server').isDisabled(), false);
    }));

  test('a failed update enables its button again with the failure as tooltip', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(state);
      const button = page.locator('#launcher-update');
      await button.click();
      assert.equal(await button.isDisabled(), true);
      await launcher.reject('launcher_download_update', 'Checksum mismatch.');
      assert.equal(await button.isDisabled(), false);
      assert.equal(await button.getAttribute('title'), 'Update failed: Checksum mismatch. Try again.');
    }));

  test('Stop while syncing, and a failed minimise or close changes nothing', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot({ syncing: true, status: 'Downloading 3 missing or changed files...' }));
      await page.click('#full-check');
      await launcher.reject('launcher_stop_sync', 'Stop is not possible now.');
      assert.equal(await launcher.text('#status'), 'Stop is not possible now.');
      await page.click('#minimize');
      await launcher.reject('launcher_minimize', 'no window');
      await page.click('#close');
      await launcher.reject('launcher_close', 'no window');
      assert.equal(await launcher.text('#status'), 'Stop is not possible now.');
      const commands = (await launcher.log()).filter((entry) => entry.kind === 'invoke').map((entry) => entry.command);
      assert.deepEqual(commands, ['launcher_get_state', 'launcher_stop_sync', 'launcher_minimize', 'launcher_close']);
    }));
});

describe('pace of a busy launcher', { concurrency: CONCURRENCY }, () => {
  const installing = (done) =>
    snapshot({
      syncing: true,
      ready: false,
      status: 'Downloading 30000 missing or changed files...',
      progress: { completed: done, total: 30000 },
      download: { file: `system/data/file-${done}.dat`, downloaded: done * 512, total: 15360000, bytesPerSecond: 4096 },
      availableModifications: CATALOGUE,
      lastSync: { criticalChecked: 0, normalChecked: 0, completedAt: 0 },
    });

  // Records every change of the document from now on.
  const watchDocument = (page) =>
    page.evaluate(() => {
      window.__changes = [];
      new MutationObserver((records) => {
        for (const record of records) {
          const target = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
          window.__changes.push(`${target.id || target.className} ${record.type} ${record.attributeName ?? ''}`.trim());
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
  const changes = (page) => page.evaluate(() => window.__changes);

  test('a snapshot like the one shown changes nothing in the document', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(installing(10));
      await watchDocument(page);
      await launcher.push(installing(10));
      assert.deepEqual(await changes(page), []);
      // The next file of the install touches the figures and the bars alone.
      await launcher.push(installing(4000));
      assert.deepEqual([...new Set(await changes(page))].sort(), [
        'current-progress-fill attributes style',
        'current-progress-meta childList',
        'total-progress-fill attributes style',
      ]);
    }));

  test('many snapshots at once are drawn once, from the last', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(installing(0));
      await page.evaluate(() => (window.__paints = 0));
      await page.evaluate(() => {
        new MutationObserver((records) => (window.__paints += records.length)).observe(document.querySelector('#status'), {
          childList: true,
        });
      });
      await page.evaluate(
        ({ states }) => {
          const listener = window.__fakeShell.listeners.find((entry) => entry.event === 'launcher:update');
          for (const state of states) listener.handler(state);
        },
        { states: Array.from({ length: 500 }, (_, index) => ({ ...installing(index + 1), status: `Step ${index + 1}` })) },
      );
      await launcher.flush();
      assert.equal(await launcher.text('#status'), 'Step 500');
      assert.equal(await launcher.text('#current-progress-meta'), '250.0 KiB / 14.6 MiB · 4.0 KiB/s');
      assert.equal(await page.evaluate(() => window.__paints), 1);
    }));

  // A click means the face that was pressed, whatever a snapshot between
  // press and release shows.
  const faceCases = [
    { pressed: 'Stop', before: installing(5), after: snapshot({ status: 'Files are up to date.' }), command: 'launcher_stop_sync' },
    { pressed: 'Full Check', before: snapshot(), after: installing(0), command: 'launcher_full_check' },
  ];
  for (const { pressed, before, after, command } of faceCases) {
    test(`a press on "${pressed}" released after a repaint calls ${command}`, () =>
      withPage({}, async (launcher, page) => {
        await launcher.start(before);
        const box = await page.locator('#full-check').boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        await launcher.push(after);
        assert.notEqual(await launcher.text('#full-check'), pressed);
        await page.mouse.up();
        await launcher.settle(command);
        const commands = (await launcher.log()).filter((entry) => entry.kind === 'invoke').map((entry) => entry.command);
        assert.deepEqual(commands, ['launcher_get_state', command]);
      }));
  }

  test('from the keyboard the button does what it shows', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(installing(5));
      // A press that ends away from the button makes no click and is forgotten.
      const box = await page.locator('#full-check').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2, box.y - 200);
      await page.mouse.up();
      await launcher.push(snapshot());
      await page.focus('#full-check');
      await page.keyboard.press('Enter');
      await launcher.settle('launcher_full_check');
      const commands = (await launcher.log()).filter((entry) => entry.kind === 'invoke').map((entry) => entry.command);
      assert.deepEqual(commands, ['launcher_get_state', 'launcher_full_check']);
    }));

  test('the realm buttons stay the same elements while the realms do', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot());
      await page.evaluate(() => document.querySelectorAll('.realm-button').forEach((button) => (button.dataset.seen = 'yes')));
      const seen = () => page.locator('.realm-button[data-seen="yes"]').count();
      await launcher.push(snapshot({ selectedRealm: 'longterm', syncing: true }));
      assert.equal(await seen(), 2);
      assert.deepEqual(
        await page.locator('.realm-button').evaluateAll((buttons) =>
          buttons.map((button) => [button.textContent, button.className, button.getAttribute('aria-pressed'), button.disabled]),
        ),
        [
          ['Seasonal', 'realm-button realm-button--primary', 'false', true],
          ['Long term', 'realm-button realm-button--ghost is-selected', 'true', true],
        ],
      );
      const renamed = [{ id: 'seasonal', label: 'Season V', infoUrl: '' }, { id: 'longterm', label: 'Long term', infoUrl: '' }];
      await launcher.push(snapshot({ realms: renamed }));
      assert.equal(await seen(), 0);
      assert.deepEqual(await page.locator('.realm-button').allTextContents(), ['Season V', 'Long term']);
    }));
});

describe('window dragging and fonts', { concurrency: CONCURRENCY }, () => {
  test('drag regions: the strip, the empty header and the logo drag; buttons never do', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start(snapshot({ launcherUpdate: { version: '0.6.0', url: 'https://u.example/l.exe', sha256: null } }));
      const regions = await page.evaluate(() => {
        const region = (element) => getComputedStyle(element).getPropertyValue('--app-region').trim();
        const centre = (element) => {
          const box = element.getBoundingClientRect();
          return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        };
        const header = document.querySelector('.top-header');
        const box = header.getBoundingClientRect();
        let emptyHeader = null;
        for (let x = box.left + 1; x < box.right && emptyHeader === null; x += 4) {
          if (document.elementFromPoint(x, box.top + box.height / 2) === header) emptyHeader = header;
        }
        const strip = document.elementFromPoint(200, 6);
        return {
          strip: [strip.className, region(strip)],
          emptyHeader: emptyHeader && region(emptyHeader),
          logo: region(centre(document.querySelector('.brand-overlay img'))),
          minimize: region(centre(document.querySelector('#minimize'))),
          close: region(centre(document.querySelector('#close'))),
          realms: [...document.querySelectorAll('.realm-button')].map((button) => region(centre(button))),
          update: region(centre(document.querySelector('#launcher-update'))),
          versionRow: region(document.querySelector('.version-row')),
        };
      });
      assert.deepEqual(regions, {
        strip: ['titlebar', 'drag'],
        emptyHeader: 'drag',
        logo: 'drag',
        minimize: 'no-drag',
        close: 'no-drag',
        realms: ['no-drag', 'no-drag'],
        update: 'no-drag',
        versionRow: 'no-drag',
      });
    }));

  test('the title-bar buttons sit at their fixed places', () =>
    withPage({}, async (_launcher, page) => {
      const boxes = await page.evaluate(() =>
        ['#minimize', '#close'].map((selector) => {
          const box = document.querySelector(selector).getBoundingClientRect();
          return [box.top, innerWidth - box.right, box.width, box.height];
        }),
      );
      assert.deepEqual(boxes, [
        [4, 42, 34, 23],
        [4, 4, 34, 23],
      ]);
    }));

  test('display texts ask for the display face and fall back to Georgia; no font is fetched', () =>
    withPage({}, async (launcher, page) => {
      await launcher.start();
      const families = await page.evaluate(() =>
        ['.realm-button', '.play-button__label', '#full-check', '.customize-title'].map(
          (selector) => getComputedStyle(document.querySelector(selector)).fontFamily,
        ),
      );
      for (const family of families) assert.equal(family, '"Purple Purse", Georgia, serif');
    }));

  test('the page files are served only from the page folder', async () => {
    const base = new URL(server.url);
    const statuses = [];
    for (const file of ['index.html', 'styles.css', 'assets/logo.png', '../CMakeLists.txt', 'tests/x', 'missing.js']) {
      const response = await fetch(new URL(file, base)).catch(() => null);
      statuses.push(response?.status ?? 'refused');
    }
    assert.deepEqual(statuses, [200, 200, 200, 404, 404, 404]);
  });
});
