import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openApp, screensDir, serveDist, shoot } from './harness.mjs';

const longAddress = 'a.very.long.contact.address.for.testing.the.cells@subdomain.example-company.example';
const workbook = {
  path: '/home/ana/Leads 2026.xlsx',
  file_name: 'Leads 2026.xlsx',
  kind: 'excel',
  sheets: ['Leads', 'Archive'],
  selected_sheet: 'Leads',
  columns: ['E-mail address of the primary contact person', 'Phone'],
  row_count: 1234567,
  delimiter: null,
};
const csv = { ...workbook, path: '/home/ana/contacts.csv', file_name: 'contacts.csv', kind: 'csv', sheets: [], selected_sheet: null, columns: ['Email', 'Phone'], row_count: 3 };
const scan = {
  hashed: 1234000,
  blank: 512,
  invalid: 55,
  invalid_samples: [...Array.from({ length: 49 }, (_, i) => `not-an-address-${i + 1}`), ''],
};
const rows = [
  { original: `  ${longAddress.toUpperCase()}`, normalized: longAddress, status: 'ok', hash: 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855' },
  { original: '', normalized: '', status: 'blank', hash: null },
  { original: 'no-at-sign', normalized: 'no-at-sign', status: 'invalid', hash: null },
];
const summary = {
  total_rows: 1234567,
  hashed: 1234000,
  blank: 512,
  invalid: 55,
  output_path: '/home/ana/Leads 2026_hashed.csv',
  output_file_name: 'Leads 2026_hashed.csv',
  cancelled: false,
};

// Scripts the answers of a whole session with a workbook.
function scriptWorkbook({ workbook, scan, rows, summary }) {
  const fake = window.__fake;
  fake.answer('dialog.open', workbook.path);
  fake.answer('inspect_spreadsheet', workbook);
  fake.answer('scan_column', scan);
  fake.answer('preview_hashes', rows);
  fake.answer('suggest_output_name', summary.output_file_name);
  fake.answer('dialog.save', summary.output_path);
  fake.answer('run_process', summary);
  fake.answer('opener.reveal', null);
}
const session = { workbook, scan, rows, summary };

let server;
let browser;

before(async () => {
  mkdirSync(screensDir, { recursive: true });
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function toConfigure(page) {
  await page.getByRole('button', { name: 'Choose file' }).click();
  await page.getByRole('heading', { name: 'Configure hashing' }).waitFor();
  await page.locator('.scan h3').waitFor();
}

function style(locator, property) {
  return locator.evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);
}

describe('the built page in a real browser', () => {
  it('loads only its own files, breaks no policy, and lays out a 640 px column', async () => {
    const { page, requests, pageErrors } = await openApp(browser, server.origin);
    await page.waitForLoadState('networkidle');
    assert.ok(requests.length >= 3, 'page, script, style sheet');
    for (const url of requests) assert.ok(url.startsWith(server.origin), `outside request: ${url}`);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(await page.evaluate(() => window.__fake.violations), []);
    assert.deepEqual(
      await page.evaluate(() => [document.documentElement.lang, document.characterSet, document.title]),
      ['en', 'UTF-8', 'Corvane'],
    );
    assert.deepEqual(
      await page.evaluate(() => [
        document.querySelectorAll('script:not([src]), style').length,
        [...document.querySelectorAll('script[src]')].map((el) => el.type),
        document.querySelectorAll('link[rel=stylesheet]').length,
      ]),
      [0, ['module'], 1],
    );
    const icon = await page.evaluate(() => document.querySelector('link[rel=icon]').href);
    assert.equal((await page.request.get(icon)).headers()['content-type'], 'image/svg+xml');

    const app = await page.locator('.app').boundingBox();
    assert.equal(app.width, 640);
    assert.equal(app.x, (720 - 640) / 2);
    await page.setViewportSize({ width: 1200, height: 820 });
    const wide = await page.locator('.app').boundingBox();
    assert.deepEqual([wide.width, wide.x], [640, (1200 - 640) / 2]);
    await page.setViewportSize({ width: 720, height: 820 });
    assert.equal(await style(page.locator('h1'), 'font-size'), '36px');
    await shoot(page, '01-upload');
    await page.close();
  });

  it('disabled buttons sit at 0.55 opacity and do not react to the pointer', async () => {
    const { page } = await openApp(browser, server.origin, (s) => {
      window.__fake.answer('dialog.open', s.workbook.path);
      window.__fake.hold('inspect_spreadsheet');
    }, session);
    const version = page.getByRole('button', { name: 'Version' });
    const restingGhost = await style(version, 'background-color');
    await version.hover();
    assert.equal(await style(version, 'background-color'), 'rgb(231, 224, 210)');
    assert.notEqual(restingGhost, 'rgb(231, 224, 210)');
    await page.mouse.move(0, 0);

    const choose = page.getByRole('button', { name: 'Choose file' });
    const restingPrimary = await style(choose, 'background-color');
    await choose.hover();
    assert.equal(await style(choose, 'background-color'), 'rgb(10, 70, 58)');
    assert.equal(restingPrimary, 'rgb(15, 92, 76)');
    await choose.click();
    const opening = page.getByRole('button', { name: 'Opening…' });
    assert.equal(await opening.isDisabled(), true);
    assert.equal(await style(opening, 'opacity'), '0.55');
    assert.equal(await style(opening, 'cursor'), 'not-allowed');
    await opening.hover({ force: true });
    assert.equal(await style(opening, 'background-color'), restingPrimary);
    await shoot(page, '02-upload-opening');
    await page.close();
  });

  it('shows a failure in the error box above the panel', async () => {
    const { page } = await openApp(browser, server.origin, () => {
      window.__fake.answer('dialog.open', '/home/ana/locked.xlsx');
      window.__fake.fail('inspect_spreadsheet', 'The workbook is password-protected. Remove the password and try again.');
    });
    await page.getByRole('button', { name: 'Choose file' }).click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.equal(await style(alert, 'background-color'), 'rgb(252, 232, 230)');
    assert.equal(await style(alert, 'color'), 'rgb(138, 31, 17)');
    await shoot(page, '03-upload-error');
    await page.close();
  });

  it('configure: cells cut at 140 px, the preview scrolls sideways, the sample list stops at 120 px', async () => {
    const { page } = await openApp(browser, server.origin, scriptWorkbook, session);
    await toConfigure(page);
    await page.locator('table').waitFor();
    await shoot(page, '04-configure-workbook');

    const muted = await page.locator('.panel .muted').first().textContent();
    assert.equal(muted, 'Leads 2026.xlsx · 1.234.567 rows');
    assert.equal(
      await page.locator('.scan .muted').textContent(),
      '1.234.000 will hash · 512 blank · 55 invalid (skipped, left blank)',
    );

    const measureCells = () =>
      page.locator('th, td').evaluateAll((els) =>
        els.map((el) => {
          const s = getComputedStyle(el);
          return {
            text: el.textContent,
            width: el.getBoundingClientRect().width,
            height: el.getBoundingClientRect().height,
            cut: el.scrollWidth > el.clientWidth,
            ellipsis: s.textOverflow,
            wrap: s.whiteSpace,
          };
        }),
      );
    const measurePreview = () =>
      page.locator('.preview').evaluate((el) => {
        const panel = el.closest('.panel').getBoundingClientRect();
        const box = el.getBoundingClientRect();
        return {
          scrolls: el.scrollWidth > el.clientWidth,
          overflow: getComputedStyle(el).overflowX,
          inside: box.right <= panel.right - 20 + 0.5,
        };
      });

    // In the 720 px window the full-width table has room to spare: long values are still cut on one line.
    let cells = await measureCells();
    const header = cells.find((c) => c.text === 'Original');
    for (const text of [longAddress, rows[0].hash, `  ${longAddress.toUpperCase()}`]) {
      const cell = cells.find((c) => c.text === text);
      assert.deepEqual([cell.cut, cell.ellipsis, cell.wrap], [true, 'ellipsis', 'nowrap'], text);
      assert.ok(Math.abs(cell.height - header.height) < 8, `${text} stays on one line`);
    }

    // Narrower, the table needs more than the panel: its four columns keep 120 px each and the block scrolls sideways.
    await page.setViewportSize({ width: 480, height: 820 });
    cells = await measureCells();
    for (const cell of cells) assert.equal(cell.width, 120, `${cell.text} is ${cell.width} wide`);
    assert.deepEqual(await measurePreview(), { scrolls: true, overflow: 'auto', inside: true });
    await shoot(page, '04b-configure-narrow-window');
    await page.setViewportSize({ width: 720, height: 820 });

    await page.locator('details summary').click();
    const list = await page.locator('.sample-list').evaluate((el) => ({
      height: el.getBoundingClientRect().height,
      scrolls: el.scrollHeight > el.clientHeight,
      overflow: getComputedStyle(el).overflowY,
      last: el.lastElementChild.textContent,
    }));
    assert.ok(list.height <= 120, `sample list is ${list.height} high`);
    assert.equal(list.scrolls, true);
    assert.equal(list.overflow, 'auto');
    assert.equal(list.last, '(empty after clean)');
    assert.equal(await page.locator('details summary').textContent(), 'Sample invalid values (50+)');
    await shoot(page, '05-configure-samples-open');
    await page.close();
  });

  it('configure a CSV file: no sheet selector, no column check until both answers are in', async () => {
    const { page } = await openApp(browser, server.origin, (s) => {
      const fake = window.__fake;
      fake.answer('dialog.open', s.csv.path);
      fake.answer('inspect_spreadsheet', s.csv);
      fake.hold('preview_hashes');
      fake.hold('scan_column');
    }, { csv });
    await page.getByRole('button', { name: 'Choose file' }).click();
    await page.getByRole('heading', { name: 'Configure hashing' }).waitFor();
    assert.equal(await page.getByText('Sheet', { exact: true }).count(), 0);
    assert.equal(await page.locator('.scan').count(), 0);
    await shoot(page, '06-configure-csv-waiting');
    await page.close();
  });

  it('processing: the bar starts empty behind the save dialog and glides to each percentage under the policy', async () => {
    const { page } = await openApp(browser, server.origin, (s) => {
      const fake = window.__fake;
      fake.answer('dialog.open', s.workbook.path);
      fake.answer('inspect_spreadsheet', s.workbook);
      fake.answer('scan_column', s.scan);
      fake.answer('preview_hashes', s.rows);
      fake.answer('suggest_output_name', s.summary.output_file_name);
      fake.hold('dialog.save');
      fake.hold('run_process');
    }, session);
    await toConfigure(page);
    await page.getByRole('button', { name: 'Generate hashed CSV' }).click();
    await page.getByRole('heading', { name: 'Processing…' }).waitFor();
    assert.equal(await page.locator('.panel .muted').textContent(), '0 / 1.234.567 rows (0%)');
    const bar = page.locator('.progress-bar');
    assert.equal((await bar.boundingBox()).width, 0);
    await shoot(page, '07-processing-save-dialog');

    assert.equal(await style(bar, 'transition-duration'), '0.15s');
    assert.equal(await style(bar, 'transition-property'), 'width');
    assert.equal(await style(bar, 'transition-timing-function'), 'ease-out');

    await page.evaluate(() => window.__fake.settle('dialog.save', '/home/ana/out.csv'));
    await page.evaluate(() => window.__fake.emit('process-progress', { processed: 1, total: 3 }));
    await page.waitForTimeout(400);
    const wrap = await page.locator('.progress-wrap').evaluate((el) => el.clientWidth);
    const width = (await bar.boundingBox()).width;
    assert.ok(Math.abs(width - wrap * 0.33) < 1.5, `bar ${width} of ${wrap}`);
    assert.equal(await page.locator('.progress-wrap').getAttribute('aria-valuenow'), '33');
    assert.equal(await page.locator('.panel .muted').textContent(), '1 / 3 rows (33%)');
    assert.deepEqual(await page.evaluate(() => window.__fake.violations), []);
    await shoot(page, '08-processing-progress');

    await page.evaluate(() => window.__fake.emit('process-progress', { processed: 2, total: 3 }));
    const midway = await page.evaluate(
      () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(document.querySelector('.progress-bar').getBoundingClientRect().width)))),
    );
    assert.ok(midway > width && midway < wrap * 0.67 - 1, `a frame into the move the bar is at ${midway}, between ${width} and ${wrap * 0.67}`);

    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.evaluate(() => window.__fake.settle('run_process', undefined, 'Processing was cancelled.'));
    await page.getByRole('heading', { name: 'Configure hashing' }).waitFor();
    assert.equal(await page.getByRole('alert').textContent(), 'Processing was cancelled. No output file was kept.');
    await shoot(page, '09-configure-cancelled');
    await page.close();
  });

  it('done: the summary with grouped counts', async () => {
    const { page } = await openApp(browser, server.origin, scriptWorkbook, session);
    await toConfigure(page);
    await page.getByRole('button', { name: 'Generate hashed CSV' }).click();
    await page.getByRole('heading', { name: 'Done' }).waitFor();
    assert.deepEqual(await page.locator('.summary li').allTextContents(), [
      '1.234.567 rows processed',
      '1.234.000 hashed',
      '512 blank',
      '55 invalid (skipped)',
      'Saved as Leads 2026_hashed.csv',
    ]);
    await shoot(page, '10-done');
    await page.close();
  });
});

describe('long texts in a real browser', () => {
  const longHeader = `Primary e-mail address of the contact ${'x'.repeat(172)}`;
  const long = {
    ...session,
    workbook: {
      ...workbook,
      file_name: `${'Export'.repeat(30)}.xlsx`,
      columns: [longHeader, 'Phone'],
    },
    rows: [
      { original: 'short', normalized: 'short', status: 'ok', hash: rows[0].hash },
      ...rows,
      { original: 'x', normalized: 'x', status: 'invalid', hash: null },
    ],
  };

  const measure = (page) =>
    page.evaluate(() => {
      const root = document.scrollingElement;
      const app = document.querySelector('.app').getBoundingClientRect();
      const column = document.querySelector('select').closest('label').getBoundingClientRect();
      const box = (el) => el.getBoundingClientRect();
      return {
        page: [root.scrollWidth, root.clientWidth],
        app: [app.left, app.right],
        selects: [...document.querySelectorAll('select')].map((el) => [box(el).left >= column.left - 0.5, box(el).right <= column.right + 0.5]),
        cells: [...document.querySelectorAll('.preview th, .preview td')].map((el) => ({
          width: box(el).width,
          high: box(el).height,
          cut: getComputedStyle(el).textOverflow,
        })),
        preview: (() => {
          const el = document.querySelector('.preview');
          return [el.scrollWidth > el.clientWidth, box(el).right <= box(el.closest('.panel')).right];
        })(),
      };
    });

  for (const width of [480, 720]) {
    it(`at ${width} px a 210-character header widens no selector and not the page; preview cells stay within 140 px`, async () => {
      assert.equal(longHeader.length, 210);
      const { page } = await openApp(browser, server.origin, scriptWorkbook, long);
      await page.setViewportSize({ width, height: 820 });
      await toConfigure(page);
      await page.locator('table').waitFor();
      const seen = await measure(page);
      assert.ok(seen.page[0] <= seen.page[1], `the page is ${seen.page[0]} wide in a ${seen.page[1]} px view`);
      assert.ok(seen.app[1] <= width, `the column ends at ${seen.app[1]}`);
      for (const [left, right] of seen.selects) assert.deepEqual([left, right], [true, true]);
      assert.equal(seen.cells.length, 4 * 6);
      const lineHeight = seen.cells[0].high;
      for (const cell of seen.cells) {
        assert.ok(cell.width <= 140, `a cell ${cell.width} px wide`);
        assert.ok(Math.abs(cell.high - lineHeight) < 1, 'one line');
        assert.equal(cell.cut, 'ellipsis');
      }
      // the preview block scrolls inside the panel, and only where the table needs more than it has
      assert.deepEqual(seen.preview, [width < 720, true]);
      assert.equal(await page.getByLabel('Column to hash').inputValue(), longHeader);
      await shoot(page, `17-configure-long-header-${width}`);
      await page.close();
    });
  }

  it('a message without spaces wraps inside the column', async () => {
    const { page } = await openApp(browser, server.origin, () => {
      window.__fake.answer('dialog.open', '/home/ana/x.csv');
      window.__fake.fail('inspect_spreadsheet', `Could not read or write the file: /${'deeply-nested-folder/'.repeat(20)}x.csv`);
    });
    await page.setViewportSize({ width: 480, height: 820 });
    await page.getByRole('button', { name: 'Choose file' }).click();
    await page.getByRole('alert').waitFor();
    assert.deepEqual(
      await page.evaluate(() => [document.scrollingElement.scrollWidth <= document.scrollingElement.clientWidth, document.querySelector('.error').getBoundingClientRect().right <= 480 - 24]),
      [true, true],
    );
    await page.close();
  });
});

describe('the version panel in a real browser', () => {
  const release = { id: 3, version: '0.2.0', current_version: '0.1.2', body: 'Reads .ods files faster.', date: '2026-12-01' };

  it('shows each state', async () => {
    const { page } = await openApp(browser, server.origin);
    await page.getByRole('button', { name: 'Version' }).click();
    await page.getByText('App version: 0.1.2').waitFor();
    await shoot(page, '11-updates-idle');

    await page.evaluate(() => window.__fake.hold('updater.check'));
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.getByText('Checking for updates…').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Checking…' }).isDisabled(), true);
    await shoot(page, '12-updates-checking');
    await page.evaluate(() => window.__fake.settle('updater.check', null));
    await page.getByText('You’re on the latest version.').waitFor();
    await shoot(page, '13-updates-latest');

    await page.evaluate((r) => window.__fake.answer('updater.check', r), release);
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.getByText('Update available: 0.2.0 — Reads .ods files faster.').waitFor();
    await shoot(page, '14-updates-available');

    await page.evaluate(() => window.__fake.hold('updater.install'));
    await page.getByRole('button', { name: 'Install update' }).click();
    await page.getByText('Downloading and installing… the app will restart.').waitFor();
    await shoot(page, '15-updates-installing');
    await page.evaluate(() => window.__fake.settle('updater.install', undefined, 'The signature does not match the release.'));
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').textContent(), 'Update check failed: The signature does not match the release.');
    await shoot(page, '16-updates-error');
    await page.close();
  });

  it('offers an update at start with the five-line confirm text', async () => {
    const { page } = await openApp(browser, server.origin, (r) => window.__fake.answer('updater.check', r), { ...release, body: '  ' });
    await page.waitForFunction(() => window.__fake.confirmTexts.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__fake.confirmTexts), [
      'Update available: 0.2.0\n\nA new version of Corvane is available.\n\nDownload and install now?',
    ]);
    assert.deepEqual(await page.evaluate(() => window.__fake.calls.map((c) => c.name)), ['updater.check']);
    await page.close();
  });
});
