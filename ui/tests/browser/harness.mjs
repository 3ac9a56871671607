// Serves the built page the way the shell does (with its content security policy) and drives it in
// Debian's chromium with a fake bridge in place of the shell.
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const uiDir = resolve(here, '../..');
export const distDir = join(uiDir, 'dist');
export const screensDir = resolve(uiDir, '../build/ui-screens');

export const contentSecurityPolicy =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:";

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export function serveDist() {
  statSync(join(distDir, 'index.html'));
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const path = normalize(join(distDir, url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname)));
    if (!path.startsWith(distDir)) {
      res.writeHead(403).end();
      return;
    }
    let body;
    try {
      body = readFileSync(path);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'content-type': types[extname(path)] ?? 'application/octet-stream',
      'content-security-policy': contentSecurityPolicy,
      'cache-control': 'no-store',
    });
    res.end(body);
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      done({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((closed) => server.close(closed)) });
    });
  });
}

export async function launchBrowser() {
  // A profile of its own each time, removed afterwards; the flags keep chromium from reaching out.
  const profile = mkdtempSync(join(tmpdir(), 'corvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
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
    ],
    viewport: { width: 720, height: 820 },
    locale: 'de-DE',
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its script: the shell's API, answering from a script the test writes
// through window.__fake, and a record of every call and every blocked resource.
function installFakeBridge() {
  const scripted = new Map([
    ['updater.check', { value: null }],
    ['app_version', { value: '0.1.2' }],
    ['clear_session', { value: null }],
    ['cancel_process', { value: null }],
  ]);
  const held = new Map();
  const handlers = new Map();
  const calls = [];
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.__fake = {
    calls,
    violations,
    confirmAnswer: false,
    confirmTexts: [],
    answer: (name, value) => scripted.set(name, { value }),
    fail: (name, message) => scripted.set(name, { fail: message }),
    hold: (name) => scripted.set(name, { hold: true }),
    settle: (name, value, failure) => {
      const next = (held.get(name) ?? []).shift();
      if (!next) throw new Error(`no call of ${name} is waiting`);
      if (failure !== undefined) next.reject(failure);
      else next.resolve(value);
    },
    emit: (event, payload) => {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload });
    },
  };
  window.corvane = {
    invoke(name, args = {}) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      const script = scripted.get(name);
      if (!script) return Promise.reject(`Command ${name} not found`);
      if (script.fail !== undefined) return Promise.reject(script.fail);
      if (script.hold) {
        return new Promise((resolve, reject) => {
          const list = held.get(name) ?? [];
          list.push({ resolve, reject });
          held.set(name, list);
        });
      }
      return Promise.resolve(JSON.parse(JSON.stringify(script.value)));
    },
    listen(event, handler) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return Promise.resolve(() => set.delete(handler));
    },
  };
  window.confirm = (text) => {
    window.__fake.confirmTexts.push(text);
    return Promise.resolve(window.__fake.confirmAnswer);
  };
}

// A new page with the fake bridge; `prepare` runs in the page after the bridge and before the app;
// `beforeLoad` gets the page before it navigates.
export async function openApp(browser, origin, prepare, arg, beforeLoad) {
  const page = await browser.context.newPage();
  if (beforeLoad) await beforeLoad(page);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.addInitScript(installFakeBridge);
  if (prepare) await page.addInitScript(prepare, arg);
  await page.goto(`${origin}/index.html`);
  await page.getByRole('heading', { level: 1, name: 'Corvane' }).waitFor();
  return { page, requests, pageErrors };
}

export async function shoot(page, name) {
  // a pointer left over a button would show its hover colour in the picture
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(screensDir, `${name}.png`), fullPage: true });
}
