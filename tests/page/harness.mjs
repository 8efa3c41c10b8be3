// Test harness for the launcher's page: a static server for renderer/ that
// sends the window's content-security policy, Debian's chromium driven by
// playwright-core, and a fake of the shell's script interface that records
// every invocation and lets a test push broadcasts and settle or reject
// commands.
import { createServer } from 'node:http';
import { readFile, realpath } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO_ROOT = path.resolve(here, '..', '..');
const PAGE_ROOT = path.join(REPO_ROOT, 'renderer');

export const WEB_ORIGIN = 'https://www.brackwater.example';

export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "img-src 'self' data:",
  "style-src 'self'",
  "script-src 'self'",
  `frame-src ${WEB_ORIGIN} https://*.www.brackwater.example`,
  "connect-src 'self'",
].join('; ');

const MIME_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.webp': 'image/webp',
  '.json': 'application/json',
};

const NOT_SERVED = new Set(['tests', 'node_modules']);

async function resolvePageFile(urlPath) {
  const relative = decodeURIComponent(urlPath).replace(/^\/+/, '');
  const parts = relative.split('/');
  if (relative === '' || NOT_SERVED.has(parts[0]) || parts.includes('..')) return null;
  const file = await realpath(path.join(PAGE_ROOT, relative)).catch(() => null);
  if (file === null || !file.startsWith(PAGE_ROOT + path.sep)) return null;
  return MIME_TYPES[path.extname(file)] ? file : null;
}

export async function startPageServer() {
  const server = createServer(async (request, response) => {
    const file = await resolvePageFile(new URL(request.url, 'http://page').pathname).catch(() => null);
    const body = file === null ? null : await readFile(file).catch(() => null);
    if (body === null) {
      response.writeHead(404, { 'Content-Security-Policy': CONTENT_SECURITY_POLICY });
      response.end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': MIME_TYPES[path.extname(file)],
      'Content-Security-Policy': CONTENT_SECURITY_POLICY,
      'Cache-Control': 'no-store',
    });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
}

const REALMS = [
  { id: 'seasonal', label: 'Seasonal', infoUrl: `${WEB_ORIGIN}/html/updater/seasonal-responsive.html` },
  { id: 'longterm', label: 'Long term', infoUrl: `${WEB_ORIGIN}/html/updater/longterm-responsive.html` },
  { id: 'test', label: 'Test Server', infoUrl: `${WEB_ORIGIN}/` },
];

// A complete snapshot of an idle, ready launcher; tests override what they need.
export function snapshot(overrides = {}) {
  return {
    updatingLauncher: false,
    launcherVersion: '0.5.0',
    launcherUpdate: null,
    launcherUpToDate: true,
    launcherUpdateError: null,
    selectedRealm: 'seasonal',
    installDir: 'C:\\Games\\Brackwater',
    status: 'Files are up to date.',
    progress: null,
    operation: null,
    download: null,
    lastSync: null,
    ready: true,
    syncing: false,
    homePage: `${WEB_ORIGIN}/`,
    realms: REALMS,
    modifications: {},
    availableModifications: {},
    ...overrides,
  };
}

// Runs in the page before its scripts: the shell's interface, faked.
function installFakeShell() {
  const holdListen = new URLSearchParams(location.search).has('hold-listen');
  const fake = { log: [], pending: [], listeners: [], nextId: 1, violations: [] };
  let releaseListen = () => {};
  const listenGate = holdListen ? new Promise((resolve) => (releaseListen = resolve)) : Promise.resolve();
  fake.releaseListen = () => releaseListen();
  document.addEventListener('securitypolicyviolation', (event) => {
    fake.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  window.__fakeShell = fake;
  window.__LAUNCHER_SHELL__ = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = fake.nextId++;
        fake.log.push({ kind: 'invoke', command, args: JSON.parse(JSON.stringify(args ?? null)) });
        fake.pending.push({ id, command, resolve, reject });
      });
    },
    listen(event, handler) {
      fake.log.push({ kind: 'listen', event });
      fake.listeners.push({ event, handler });
      return listenGate;
    },
  };
}

const INFO_PAGE = `<!doctype html><html><head><meta charset="utf-8"><style>
body{margin:0;font-family:Georgia,serif;color:#f1e4d6;background:linear-gradient(160deg,#2b2230,#1b2a30);height:100vh;overflow:hidden}
main{padding:36px 80px 0 420px}h1{margin:0 0 10px;font-size:28px;color:#ffd49a;font-weight:normal}
p{margin:0 0 10px;font:14px/1.5 sans-serif;color:#d9cbd6;max-width:460px}
.tag{display:inline-block;margin-bottom:12px;padding:3px 10px;border:1px solid #c98a54;border-radius:10px;font:11px sans-serif;letter-spacing:.1em;color:#e6b07c}
</style></head><body><main><span class="tag">SEASON IV</span><h1>The Low Tide Season</h1>
<p>The estuary gates open on Friday. Fresh characters, a faster climb and new rewards for the first guilds to cross the salt flats.</p>
<p>Maintenance every Tuesday 06:00 to 08:00 server time.</p></main></body></html>`;

// Pages of the launcher, reused from test to test: a new page costs a new
// renderer process, a navigation does not. Each use starts with a fresh
// document, fake shell and record of everything that must not happen (policy
// violations, page errors, console errors, requests that leave the page).
export function createPagePool(browser, server, size) {
  const idle = [];
  const waiting = [];
  const all = [];
  let created = 0;
  let runs = 0;

  async function createSlot() {
    const context = await browser.newContext({ viewport: { width: 1024, height: 660 } });
    const slot = { context, records: null };
    const serveInfoPage = (route) => {
      slot.records.frameLoads.push(route.request().url());
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: INFO_PAGE });
    };
    // Only the web host is intercepted (intercepting every request slows each
    // load); the browser resolves no other name, and any other request counts
    // as a problem.
    await context.route(`${WEB_ORIGIN}/**`, serveInfoPage);
    await context.route('https://*.www.brackwater.example/**', serveInfoPage);
    context.on('request', (request) => {
      const url = new URL(request.url());
      const local = url.hostname === '127.0.0.1' || url.protocol === 'data:' || url.protocol === 'about:';
      const web = url.origin === WEB_ORIGIN || url.hostname.endsWith('.www.brackwater.example');
      if (!local && !web) slot.records.problems.push(`request left the page: ${url.href}`);
    });
    await context.addInitScript(installFakeShell);
    slot.page = await context.newPage();
    slot.page.on('pageerror', (error) => slot.records.problems.push(`page error: ${error.message}`));
    slot.page.on('console', (message) => {
      const text = message.text();
      slot.records.consoleLines.push({ type: message.type(), text });
      if (message.type() === 'error' && !text.startsWith('[launcher] ')) {
        slot.records.problems.push(`console error: ${text}`);
      }
    });
    all.push(slot);
    return slot;
  }

  async function acquire() {
    if (idle.length > 0) return idle.pop();
    if (created < size) {
      created += 1;
      return createSlot();
    }
    return new Promise((resolve) => waiting.push(resolve));
  }

  function release(slot) {
    const next = waiting.shift();
    if (next) next(slot);
    else idle.push(slot);
  }

  // Opens the page and hands it to `body`; resolves with the problems seen.
  // Motion is reduced unless a test asks for it: endless animations in four
  // software-rendered pages cost more than everything else the tests do.
  async function run({ holdListen = false, motion = false } = {}, body) {
    const slot = await acquire();
    try {
      slot.records = { problems: [], frameLoads: [], consoleLines: [] };
      await slot.page.emulateMedia({ reducedMotion: motion ? 'no-preference' : 'reduce' });
      runs += 1;
      await slot.page.goto(`${server.url}?run=${runs}${holdListen ? '&hold-listen' : ''}`);
      const launcher = new LauncherPage(slot.page, slot.records);
      await body(launcher, slot.page);
      return await launcher.problemsSeen();
    } finally {
      release(slot);
    }
  }

  return {
    run,
    close: () => Promise.all(all.map((slot) => slot.context.close())),
  };
}

export class LauncherPage {
  constructor(page, records) {
    this.page = page;
    this.records = records;
  }

  get frameLoads() {
    return this.records.frameLoads;
  }

  get consoleLines() {
    return this.records.consoleLines;
  }

  // Lets queued promise reactions finish and the page paint its next frame:
  // a frame asked for after the page's own runs after it.
  async flush() {
    await this.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  }

  log() {
    return this.page.evaluate(() => window.__fakeShell.log);
  }

  invocations(command) {
    return this.page.evaluate(
      (name) => window.__fakeShell.log.filter((entry) => entry.kind === 'invoke' && entry.command === name),
      command,
    );
  }

  async waitForPending(command) {
    await this.page.waitForFunction(
      (name) => window.__fakeShell.pending.some((call) => call.command === name),
      command,
      { timeout: 5000 },
    );
  }

  // Answers the oldest pending call of a command. `error` is the rejection
  // value: a plain text as the launcher sends, or { message } for an Error.
  async answer(command, outcome) {
    await this.waitForPending(command);
    await this.page.evaluate(
      ({ name, outcome: result }) => {
        const fake = window.__fakeShell;
        const index = fake.pending.findIndex((call) => call.command === name);
        const [call] = fake.pending.splice(index, 1);
        if ('value' in result) call.resolve(result.value);
        else if (result.errorMessage !== undefined) call.reject(new Error(result.errorMessage));
        else call.reject(result.error);
      },
      { name: command, outcome },
    );
    await this.flush();
  }

  settle(command, value = null) {
    return this.answer(command, { value });
  }

  reject(command, error) {
    return this.answer(command, typeof error === 'object' ? { errorMessage: error.message } : { error });
  }

  async push(payload) {
    await this.page.evaluate((state) => {
      for (const listener of window.__fakeShell.listeners) {
        if (listener.event === 'launcher:update') listener.handler(structuredClone(state));
      }
    }, payload);
    await this.flush();
  }

  // The page's start: the subscription stands, then the first read answers.
  async start(state = snapshot()) {
    await this.settle('launcher_get_state', state);
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  async problemsSeen() {
    await this.flush();
    const violations = await this.page.evaluate(() => window.__fakeShell.violations);
    return [...this.records.problems, ...violations.map((violation) => `policy violation: ${violation}`)];
  }
}
