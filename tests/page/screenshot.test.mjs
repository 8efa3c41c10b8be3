// Pictures of the whole window with realistic snapshots, kept under build/
// for a reviewer to look at.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { createPagePool, launchBrowser, REPO_ROOT, snapshot, startPageServer } from './harness.mjs';

const ARTIFACTS = path.join(REPO_ROOT, 'build', 'page-artifacts');

let browser;
let server;
let pages;

before(async () => {
  [browser, server] = await Promise.all([launchBrowser(), startPageServer(), mkdir(ARTIFACTS, { recursive: true })]);
  pages = createPagePool(browser, server, 2);
});

after(async () => {
  await pages?.close();
  await Promise.all([browser?.close(), server?.close()]);
});

const catalogue = { effects: ['high', 'low'], localization: ['de'], ui: ['classic', 'compact'] };

const scenes = [
  {
    file: 'page.png',
    state: snapshot({
      status: 'Downloading 12 missing or changed files...',
      syncing: true,
      ready: false,
      progress: { completed: 412, total: 1337 },
      download: { file: 'system/textures/tidewane_shore.utx', downloaded: 38797312, total: 67108864, bytesPerSecond: 5872025 },
      installDir: 'C:\\Games\\Brackwater',
      launcherUpdate: { version: '0.6.0', url: 'https://updates.brackwater.example/launcher.exe', sha256: null },
      launcherUpToDate: false,
      modifications: { effects: 'high' },
      availableModifications: catalogue,
    }),
  },
  {
    file: 'page-customize.png',
    state: snapshot({
      status: 'Files are up to date.',
      lastSync: { criticalChecked: 118, normalChecked: 1219, completedAt: 1718002800000 },
      modifications: { effects: 'low', ui: 'compact' },
      availableModifications: catalogue,
    }),
    openPanel: true,
  },
];

for (const { file, state, openPanel } of scenes) {
  test(`the whole window: ${file}`, async (t) => {
    const problems = await pages.run({}, async (launcher, page) => {
      await launcher.start(state);
      if (openPanel) await page.click('#customize-client');
      await page.frameLocator('#website').locator('h1').waitFor();
      await page.evaluate(() => document.fonts.ready);
      const target = path.join(ARTIFACTS, file);
      const picture = await page.screenshot({ path: target, animations: 'disabled' });
      assert.ok(picture.length > 10000, 'the picture has content');
      t.diagnostic(`screenshot: ${path.relative(process.cwd(), target)} (${target})`);
    });
    assert.deepEqual(problems, []);
  });
}
