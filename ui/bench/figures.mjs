// Figures of the built page: the gzipped size of its script and style sheet, and how long the first
// render of the upload screen takes in chromium. Run with `npm run bench` (builds first).
import { readdirSync, readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { distDir, launchBrowser, openApp, serveDist } from '../tests/browser/harness.mjs';

const loads = Number(process.env.LOADS ?? 25);

const assets = readdirSync(join(distDir, 'assets')).filter((name) => /\.(js|css)$/.test(name));
let total = 0;
for (const name of assets) {
  const bytes = readFileSync(join(distDir, 'assets', name));
  const gz = gzipSync(bytes, { level: 9 }).length;
  total += gz;
  console.log(`${name}: ${bytes.length} bytes, ${gz} gzipped`);
}
console.log(`script + style sheet gzipped: ${total} bytes (${(total / 1024).toFixed(1)} KiB)`);

// Marks, in the page, when the bundle starts to run (a statement put in front of it for the measurement),
// when its own code first looks for #root (after the library modules have initialised), and when #root
// first holds the rendered screen.
function markRender() {
  window.__marks = {};
  const original = Document.prototype.getElementById;
  Document.prototype.getElementById = function (id) {
    if (id === 'root' && window.__marks.lookup === undefined) window.__marks.lookup = performance.now();
    return original.call(this, id);
  };
  new MutationObserver((_, observer) => {
    // querySelector, not the wrapped lookup, so the observer cannot set the page code's mark itself
    if (document.querySelector('#root .panel h2')) {
      window.__marks.rendered = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

async function markScriptStart(page) {
  await page.route(/\/assets\/.*\.js$/, async (route) => {
    const response = await route.fetch();
    const body = `window.__marks.start = performance.now();\n${await response.text()}`;
    await route.fulfill({ response, body });
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const server = await serveDist();
const browser = await launchBrowser();
const fromScript = [];
const fromLookup = [];
const libraries = [];
try {
  for (let i = 0; i < loads; i++) {
    const { page } = await openApp(browser, server.origin, markRender, undefined, markScriptStart);
    const marks = await page.evaluate(() => window.__marks);
    fromScript.push(marks.rendered - marks.start);
    fromLookup.push(marks.rendered - marks.lookup);
    libraries.push(marks.lookup - marks.start);
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
const ms = (v) => `${v.toFixed(1)} ms`;
console.log(`first render over ${loads} loads (median, max):`);
console.log(`  from the script's start:    ${ms(median(fromScript))}, ${ms(Math.max(...fromScript))}`);
console.log(`  from the page code's start: ${ms(median(fromLookup))}, ${ms(Math.max(...fromLookup))}`);
console.log(`  of which the libraries' own start-up: ${ms(median(libraries))}, ${ms(Math.max(...libraries))}`);
console.log(`load average during the run: ${loadavg().map((v) => v.toFixed(2)).join(' ')} on ${cpus().length} cores`);
