import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { App } from './App';
import type { ColumnScan, PreviewRow, ProcessSummary, SpreadsheetInspection } from './commands';
import { type FakeBridge, type Held, installFakeBridge } from './testing/fakeBridge';

const csv: SpreadsheetInspection = {
  path: '/home/ana/contacts.csv',
  file_name: 'contacts.csv',
  kind: 'csv',
  sheets: [],
  selected_sheet: null,
  columns: ['Email', 'Phone', 'Name'],
  row_count: 1234,
  delimiter: ',',
};

const workbook: SpreadsheetInspection = {
  path: '/home/ana/leads.xlsx',
  file_name: 'leads.xlsx',
  kind: 'excel',
  sheets: ['Leads', 'Archive', 'Notes'],
  selected_sheet: 'Leads',
  columns: ['Mail', 'Mobile'],
  row_count: 40,
  delimiter: null,
};

const scan: ColumnScan = { hashed: 120, blank: 3, invalid: 2, invalid_samples: ['not-an-address', ''] };
const rows: PreviewRow[] = [
  { original: ' Ana@Example.com', normalized: 'ana@example.com', status: 'ok', hash: 'a'.repeat(64) },
  { original: '', normalized: '', status: 'blank', hash: null },
  { original: 'nope', normalized: 'nope', status: 'invalid', hash: null },
];
const summary: ProcessSummary = {
  total_rows: 1234,
  hashed: 1200,
  blank: 30,
  invalid: 4,
  output_path: '/home/ana/contacts_hashed.csv',
  output_file_name: 'contacts_hashed.csv',
  cancelled: false,
};

// Digit grouping of whatever locale the runner has: 1234 may read 1,234 or 1.234 or 1 234.
const grouped = (digits: string) => new RegExp(digits.split('').join('[^0-9]?'));

let bridge: FakeBridge;
let user: ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answer('dialog.open', csv.path);
  bridge.answerWith('inspect_spreadsheet', (args) => (String(args.path).endsWith('.xlsx') ? workbook : csv));
  bridge.answer('scan_column', scan);
  bridge.answer('preview_hashes', rows);
  bridge.answer('suggest_output_name', 'contacts_hashed.csv');
  bridge.answer('dialog.save', summary.output_path);
  bridge.answer('run_process', summary);
  bridge.answer('opener.reveal', null);
  user = userEvent.setup();
});

afterEach(() => cleanup());

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function renderApp() {
  const view = render(<App />);
  return view;
}

async function openFile(path = csv.path) {
  bridge.answer('dialog.open', path);
  await user.click(screen.getByRole('button', { name: 'Choose file' }));
  await screen.findByRole('heading', { name: 'Configure hashing' });
  await settle();
}

const errorBox = () => screen.queryByText((_, el) => el?.className === 'error');
const refreshCalls = () => bridge.calls.filter((c) => c.name === 'preview_hashes' || c.name === 'scan_column');
const select = (caption: string) =>
  screen.getByText(caption, { selector: 'label.field > span' }).parentElement?.querySelector('select') as HTMLSelectElement;

describe('frame and start', () => {
  it('shows the frame, the upload screen, and starts the listener and the quiet update check once', async () => {
    renderApp();
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Corvane');
    expect(screen.getByText('Hash a column for suppression lists — locally on your computer.').className).toBe('tagline');
    const note = screen.getByRole('note');
    expect(note.textContent).toBe(
      'Your file is processed locally. Contact data is never uploaded to our servers. Hashing helps protect the ' +
        'original contact information when sharing suppression or duplicate lists. corvane.app · support: support@corvane.app',
    );
    const [web, mail] = within(note).getAllByRole('link');
    expect(web?.getAttribute('href')).toBe('https://corvane.app');
    expect(mail?.getAttribute('href')).toBe('mailto:support@corvane.app');
    expect(web?.hasAttribute('target') || mail?.hasAttribute('target')).toBe(false);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Upload a spreadsheet');
    expect(screen.getByText('Choose a CSV or Excel file (.csv, .xlsx, .xls).')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Version' }).className).toBe('ghost');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(bridge.namesCalled()).toEqual(['updater.check']);
    expect(bridge.listenerCount('process-progress')).toBe(1);
  });

  it('under strict mode still registers one listener and offers an update once', async () => {
    const view = render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await settle();
    expect(bridge.listenerCount('process-progress')).toBe(1);
    expect(bridge.callsOf('updater.check')).toHaveLength(1);
    view.unmount();
    expect(bridge.listenerCount('process-progress')).toBe(0);
  });

  it('sends clear_session once when the page unloads, and stops listening when it goes', async () => {
    const view = renderApp();
    await settle();
    window.dispatchEvent(new Event('beforeunload'));
    expect(bridge.callsOf('clear_session')).toEqual([{}]);
    view.unmount();
    window.dispatchEvent(new Event('beforeunload'));
    expect(bridge.callsOf('clear_session')).toHaveLength(1);
    expect(bridge.unlistened).toEqual(['process-progress']);
  });

  it('sets progress from every event, on any screen', async () => {
    renderApp();
    await settle();
    await openFile();
    act(() => bridge.emit('process-progress', { processed: 999, total: 1000 }));
    bridge.hold('dialog.save');
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    expect(screen.getByText(/rows \(0%\)$/)).toBeTruthy();
    act(() => bridge.emit('process-progress', { processed: 1, total: 3 }));
    expect(screen.getByText('1 / 3 rows (33%)')).toBeTruthy();
  });
});

describe('choosing a file', () => {
  it('asks the open dialog, shows "Opening…" while inspecting, then configures the csv file', async () => {
    bridge.hold('inspect_spreadsheet');
    renderApp();
    await user.click(screen.getByRole('button', { name: 'Choose file' }));
    expect(bridge.callsOf('dialog.open')).toEqual([
      { filters: [{ name: 'Spreadsheets', extensions: ['csv', 'xlsx', 'xls', 'xlsm'] }] },
    ]);
    expect(bridge.callsOf('inspect_spreadsheet')).toEqual([{ path: csv.path, sheet: null }]);
    const button = screen.getByRole('button', { name: 'Opening…' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await act(async () => bridge.pending('inspect_spreadsheet')[0]?.resolve(csv));
    expect(screen.getByRole('heading', { name: 'Configure hashing' })).toBeTruthy();
    expect(screen.getByText(/^contacts\.csv · /).textContent).toMatch(grouped('1234'));
    expect(screen.getByText(/^contacts\.csv · /).textContent).toMatch(/ rows$/);
    expect(screen.queryByLabelText('Sheet')).toBeNull();
    expect(select('Column to hash').value).toBe('Email');
    expect([...select('Column to hash').options].map((o) => o.textContent)).toEqual(['Email', 'Phone', 'Name']);
    expect(select('Data format').value).toBe('email');
    expect([...select('Data format').options].map((o) => [o.value, o.textContent])).toEqual([
      ['email', 'Email'],
      ['phone', 'Phone number'],
      ['generic', 'Generic text'],
    ]);
    expect([...select('Hashing format').options].map((o) => [o.value, o.textContent])).toEqual([
      ['sha256', 'SHA-256'],
      ['md5', 'MD5'],
    ]);
    expect(screen.getByText('Choose the hashing format requested by your marketing partner.').tagName).toBe('SMALL');
    expect((screen.getByLabelText('Remove all other columns from output') as HTMLInputElement).checked).toBe(false);
  });

  it.each([
    ['cancelled', null],
    ['answered with a list', ['/a.csv', '/b.csv']],
  ])('does nothing when the dialog is %s', async (_label, answer) => {
    renderApp();
    bridge.answer('dialog.open', answer);
    await user.click(screen.getByRole('button', { name: 'Choose file' }));
    await settle();
    expect(bridge.callsOf('inspect_spreadsheet')).toEqual([]);
    expect(screen.getByRole('button', { name: 'Choose file' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows an inspection failure as it comes and stays on the upload screen; the next choice clears it', async () => {
    renderApp();
    bridge.fail('inspect_spreadsheet', 'The file has no header row.');
    await user.click(screen.getByRole('button', { name: 'Choose file' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('The file has no header row.');
    expect((screen.getByRole('button', { name: 'Choose file' }) as HTMLButtonElement).disabled).toBe(false);
    bridge.hold('dialog.open');
    await user.click(screen.getByRole('button', { name: 'Choose file' }));
    expect(screen.queryByRole('alert')).toBeNull();
    // busy only once the dialog has answered
    expect((screen.getByRole('button', { name: 'Choose file' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows a failed open dialog', async () => {
    renderApp();
    bridge.fail('dialog.open', 'No display');
    await user.click(screen.getByRole('button', { name: 'Choose file' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('No display');
  });

  it('with an empty first header chooses no column: no check, no preview, no generate until one is picked', async () => {
    bridge.answer('inspect_spreadsheet', { ...csv, columns: ['', 'Email'] });
    renderApp();
    await openFile();
    expect(select('Column to hash').value).toBe('');
    expect(refreshCalls()).toEqual([]);
    const generate = screen.getByRole('button', { name: 'Generate hashed CSV' }) as HTMLButtonElement;
    expect(generate.disabled).toBe(true);
    await user.selectOptions(select('Column to hash'), 'Email');
    await settle();
    expect(bridge.callsOf('scan_column')).toEqual([{ path: csv.path, column: 'Email', format: 'email', sheet: null }]);
    expect(generate.disabled).toBe(false);
  });
});

describe('sheets', () => {
  it('lists the sheets, reinspects on a change, resets the column and keeps the other choices', async () => {
    renderApp();
    await openFile(workbook.path);
    expect([...select('Sheet').options].map((o) => o.textContent)).toEqual(['Leads', 'Archive', 'Notes']);
    expect(select('Sheet').value).toBe('Leads');
    await user.selectOptions(select('Data format'), 'phone');
    await user.selectOptions(select('Hashing format'), 'md5');
    await user.click(screen.getByLabelText('Remove all other columns from output'));
    await user.selectOptions(select('Column to hash'), 'Mobile');
    bridge.answer('inspect_spreadsheet', { ...workbook, selected_sheet: 'Archive', columns: ['Contact', 'Other'] });
    await user.selectOptions(select('Sheet'), 'Archive');
    await settle();
    expect(bridge.callsOf('inspect_spreadsheet').at(-1)).toEqual({ path: workbook.path, sheet: 'Archive' });
    expect(select('Sheet').value).toBe('Archive');
    expect(select('Column to hash').value).toBe('Contact');
    expect(select('Data format').value).toBe('phone');
    expect(select('Hashing format').value).toBe('md5');
    expect((screen.getByLabelText('Remove all other columns from output') as HTMLInputElement).checked).toBe(true);
    expect(bridge.callsOf('preview_hashes').at(-1)).toEqual({
      path: workbook.path,
      column: 'Contact',
      format: 'phone',
      algorithm: 'md5',
      sheet: 'Archive',
    });
  });

  it('selects the first sheet when the inspection names none, and hides the selector for an empty list', async () => {
    bridge.answer('inspect_spreadsheet', { ...workbook, selected_sheet: null });
    renderApp();
    await openFile(workbook.path);
    expect(select('Sheet').value).toBe('Leads');
    cleanup();
    bridge.answer('inspect_spreadsheet', { ...workbook, sheets: [] });
    renderApp();
    await openFile(workbook.path);
    expect(screen.queryByLabelText('Sheet')).toBeNull();
  });

  it('keeps inspection, sheet and column when the sheet change fails, and clears an old error first', async () => {
    renderApp();
    await openFile(workbook.path);
    bridge.fail('scan_column', 'old failure');
    await user.selectOptions(select('Column to hash'), 'Mobile');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('old failure');
    bridge.hold('inspect_spreadsheet');
    await user.selectOptions(select('Sheet'), 'Notes');
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByRole('button', { name: 'Generate hashed CSV' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => bridge.pending('inspect_spreadsheet')[0]?.reject('Sheet "Notes" is empty.'));
    expect(screen.getByRole('alert').textContent).toBe('Sheet "Notes" is empty.');
    expect(select('Sheet').value).toBe('Leads');
    expect(select('Column to hash').value).toBe('Mobile');
    expect((screen.getByRole('button', { name: 'Generate hashed CSV' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('column check and preview', () => {
  it('calls preview then scan with the current choices on entering the screen', async () => {
    renderApp();
    await openFile();
    expect(refreshCalls()).toEqual([
      { name: 'preview_hashes', args: { path: csv.path, column: 'Email', format: 'email', algorithm: 'sha256', sheet: null } },
      { name: 'scan_column', args: { path: csv.path, column: 'Email', format: 'email', sheet: null } },
    ]);
  });

  // What each change does to the refresh: a new pair of calls, or none.
  const changes: [string, () => Promise<void>, number][] = [
    ['column', () => user.selectOptions(select('Column to hash'), 'Mobile'), 1],
    ['format', () => user.selectOptions(select('Data format'), 'generic'), 1],
    ['algorithm', () => user.selectOptions(select('Hashing format'), 'md5'), 1],
    ['sheet (a new inspection, same sheet and columns)', () => user.selectOptions(select('Sheet'), 'Archive'), 1],
    ['check box', () => user.click(screen.getByLabelText('Remove all other columns from output')), 0],
  ];

  it.each(changes)('a change of %s', async (_label, change, refreshes) => {
    // the sheet case answers the same sheet and columns again: the new inspection alone must count
    bridge.answer('inspect_spreadsheet', workbook);
    renderApp();
    await openFile(workbook.path);
    const before = refreshCalls().length;
    await change();
    await settle();
    expect(refreshCalls().length - before).toBe(2 * refreshes);
  });

  it('starts a fresh refresh when a cancelled save dialog brings the configure screen back, with no message', async () => {
    renderApp();
    await openFile();
    expect(refreshCalls()).toHaveLength(2);
    bridge.answer('dialog.save', null);
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    await settle();
    expect(screen.getByRole('heading', { name: 'Configure hashing' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(refreshCalls()).toHaveLength(4);
  });

  it('renders the counts, the closed sample list and the preview table with dashes', async () => {
    renderApp();
    await openFile();
    const check = screen.getByRole('heading', { name: 'Column check' }).parentElement as HTMLElement;
    expect(check.className).toBe('scan');
    expect(within(check).getByText(/will hash/).textContent).toBe('120 will hash · 3 blank · 2 invalid (skipped, left blank)');
    const details = check.querySelector('details') as HTMLDetailsElement;
    expect(details.open).toBe(false);
    expect(details.querySelector('summary')?.textContent).toBe('Sample invalid values (2)');
    const items = [...details.querySelectorAll('ul.sample-list > li')];
    expect(items.map((li) => [li.className, li.textContent])).toEqual([
      ['mono', 'not-an-address'],
      ['mono', '(empty after clean)'],
    ]);
    const table = screen.getByRole('table');
    expect([...table.querySelectorAll('th')].map((th) => th.textContent)).toEqual(['Original', 'Normalized', 'Status', 'Hash']);
    const cells = [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(cells).toEqual([
      [' Ana@Example.com', 'ana@example.com', 'ok', 'a'.repeat(64)],
      ['—', '—', 'blank', '—'],
      ['nope', 'nope', 'invalid', '—'],
    ]);
    expect(table.querySelector('tbody td:last-child')?.className).toBe('mono');
  });

  it.each([
    ['more invalid values than samples', { hashed: 0, blank: 0, invalid: 51, invalid_samples: Array.from({ length: 50 }, (_, i) => `bad${i}`) }, 'Sample invalid values (50+)'],
    ['every invalid value sampled', { hashed: 9, blank: 0, invalid: 3, invalid_samples: ['a', 'b', 'c'] }, 'Sample invalid values (3)'],
    ['no samples', { hashed: 9, blank: 1, invalid: 0, invalid_samples: [] }, null],
  ])('sample caption with %s', async (_label, result, caption) => {
    bridge.answer('scan_column', result);
    renderApp();
    await openFile();
    expect(screen.getByRole('heading', { name: 'Column check' })).toBeTruthy();
    expect(document.querySelector('details summary')?.textContent ?? null).toBe(caption);
  });

  it('groups the digits of the counts', async () => {
    bridge.answer('scan_column', { hashed: 1234567, blank: 0, invalid: 0, invalid_samples: [] });
    renderApp();
    await openFile();
    expect(screen.getByText(/will hash/).textContent).toMatch(new RegExp(`^${grouped('1234567').source} will hash`));
    expect(screen.getByText(/will hash/).textContent).not.toMatch(/^1234567/);
  });

  it('shows nothing before both answers arrive, then both together', async () => {
    bridge.hold('preview_hashes').hold('scan_column');
    renderApp();
    await openFile();
    await act(async () => bridge.pending('scan_column')[0]?.resolve(scan));
    expect(screen.queryByRole('heading', { name: 'Column check' })).toBeNull();
    await act(async () => bridge.pending('preview_hashes')[0]?.resolve(rows));
    expect(screen.getByRole('heading', { name: 'Column check' })).toBeTruthy();
    expect(screen.getByRole('table')).toBeTruthy();
  });

  it.each([
    ['last', 'succeed'],
    ['last', 'fail'],
    ['first', 'succeed'],
    ['first', 'fail'],
  ])('keeps only the later choice when the earlier calls answer %s and %s', async (order, outcome) => {
    bridge.hold('preview_hashes').hold('scan_column');
    renderApp();
    await openFile();
    await user.selectOptions(select('Column to hash'), 'Phone');
    const [oldPreview, newPreview] = bridge.pending('preview_hashes');
    const [oldScan, newScan] = bridge.pending('scan_column');
    const phoneRows = [{ original: '+1 555', normalized: '+1555', status: 'ok', hash: 'f'.repeat(64) }];
    const phoneScan = { hashed: 7, blank: 0, invalid: 0, invalid_samples: [] };
    const settleOld = async () => {
      oldPreview?.resolve(rows);
      if (outcome === 'succeed') oldScan?.resolve(scan);
      else oldScan?.reject('late failure for Email');
      await settle();
    };
    if (order === 'first') await settleOld();
    await act(async () => {
      newPreview?.resolve(phoneRows);
      newScan?.resolve(phoneScan);
    });
    if (order === 'last') await settleOld();
    expect(screen.getByText(/will hash/).textContent).toBe('7 will hash · 0 blank · 0 invalid (skipped, left blank)');
    expect(screen.getByRole('table').querySelector('tbody td')?.textContent).toBe('+1 555');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('on one failure shows its text and keeps the old results; neither a change nor a later success clears it', async () => {
    renderApp();
    await openFile();
    bridge.fail('preview_hashes', 'Row 7 could not be read.');
    await user.selectOptions(select('Column to hash'), 'Phone');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Row 7 could not be read.');
    expect(screen.getByText(/will hash/).textContent).toBe('120 will hash · 3 blank · 2 invalid (skipped, left blank)');
    expect(screen.getByRole('table').querySelector('tbody td')?.textContent).toBe(' Ana@Example.com');
    bridge.answer('preview_hashes', rows);
    bridge.answer('scan_column', { hashed: 1, blank: 2, invalid: 3, invalid_samples: [] });
    await user.selectOptions(select('Data format'), 'generic');
    await user.selectOptions(select('Hashing format'), 'md5');
    await user.selectOptions(select('Column to hash'), 'Name');
    await settle();
    expect(screen.getByText(/will hash/).textContent).toBe('1 will hash · 2 blank · 3 invalid (skipped, left blank)');
    expect(screen.getByRole('alert').textContent).toBe('Row 7 could not be read.');
  });

  it('shows the first failure when both calls fail', async () => {
    bridge.hold('preview_hashes').hold('scan_column');
    renderApp();
    await openFile();
    await act(async () => {
      bridge.pending('scan_column')[0]?.reject('scan failed first');
      await Promise.resolve();
      bridge.pending('preview_hashes')[0]?.reject('preview failed second');
    });
    expect(screen.getByRole('alert').textContent).toBe('scan failed first');
  });

  it.each([
    ['preview', 'scan_column'],
    ['scan', 'preview_hashes'],
  ] as const)('a failed %s shows only once the other call has answered too', async (failing, other) => {
    bridge.hold('preview_hashes').hold('scan_column');
    renderApp();
    await openFile();
    const failingName = other === 'scan_column' ? 'preview_hashes' : 'scan_column';
    await act(async () => bridge.pending(failingName)[0]?.reject(`${failing} failed`));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => bridge.pending(other)[0]?.resolve(other === 'scan_column' ? scan : rows));
    expect(screen.getByRole('alert').textContent).toBe(`${failing} failed`);
    // the answer that did come is dropped with the failed one
    expect(screen.queryByRole('heading', { name: 'Column check' })).toBeNull();
    expect(screen.queryByRole('table')).toBeNull();
  });

  it.each([
    ['a later column', () => user.selectOptions(select('Column to hash'), 'Phone')],
    ['leaving the screen', () => user.click(screen.getByRole('button', { name: 'Version' }))],
  ])('a failure of a refresh retired by %s before its other answer never appears', async (_label, retire) => {
    bridge.hold('preview_hashes').hold('scan_column');
    renderApp();
    await openFile();
    await act(async () => bridge.pending('preview_hashes')[0]?.reject('stale failure'));
    await retire();
    await act(async () => bridge.pending('scan_column')[0]?.resolve(scan));
    expect(screen.queryByRole('alert')).toBeNull();
    // the retiring choice's own refresh, when there is one, still shows
    const [, preview] = bridge.pending('preview_hashes');
    const [, scanCall] = bridge.pending('scan_column');
    if (preview === undefined || scanCall === undefined) return;
    await act(async () => {
      preview.resolve(rows);
      scanCall.resolve({ hashed: 5, blank: 0, invalid: 0, invalid_samples: [] });
    });
    expect(screen.getByText(/will hash/).textContent).toBe('5 will hash · 0 blank · 0 invalid (skipped, left blank)');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('the sample list is a named scroll box that the keyboard reaches from its caption', async () => {
    bridge.answer('scan_column', { hashed: 0, blank: 0, invalid: 60, invalid_samples: Array.from({ length: 50 }, (_, i) => `bad${i}`) });
    renderApp();
    await openFile();
    const caption = screen.getByText('Sample invalid values (50+)');
    await user.click(caption);
    expect(document.activeElement).toBe(caption);
    await user.tab();
    const list = screen.getByRole('list', { name: 'Sample invalid values' });
    expect(list.className).toBe('sample-list');
    expect(document.activeElement).toBe(list);
    expect(within(list).getAllByRole('listitem')).toHaveLength(50);
  });
});

describe('a run', () => {
  it('suggests a name, asks where to save, shows the starting progress meanwhile, and sends the request in order', async () => {
    renderApp();
    await openFile();
    await user.selectOptions(select('Hashing format'), 'md5');
    await user.click(screen.getByLabelText('Remove all other columns from output'));
    bridge.hold('dialog.save').hold('run_process');
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    expect(bridge.callsOf('suggest_output_name')).toEqual([{ inputFileName: 'contacts.csv' }]);
    expect(bridge.callsOf('dialog.save')).toEqual([
      { defaultPath: 'contacts_hashed.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
    ]);
    expect(screen.getByRole('heading', { name: 'Processing…' })).toBeTruthy();
    expect(screen.getByText('Hashing locally on your computer.')).toBeTruthy();
    const bar = screen.getByRole('progressbar');
    expect([bar.getAttribute('aria-valuemin'), bar.getAttribute('aria-valuemax'), bar.getAttribute('aria-valuenow')]).toEqual(['0', '100', '0']);
    expect((bar.firstElementChild as HTMLElement).style.width).toBe('0%');
    const line = screen.getByText(/rows \(0%\)$/).textContent ?? '';
    expect(line).toMatch(new RegExp(`^0 / ${grouped('1234').source} rows \\(0%\\)$`));
    expect(screen.queryByText('Starting…')).toBeNull();

    await act(async () => bridge.pending('dialog.save')[0]?.resolve('/out/contacts_hashed.csv'));
    const request = bridge.callsOf('run_process')[0]?.request as Record<string, unknown>;
    expect(Object.entries(request)).toEqual([
      ['input_path', csv.path],
      ['output_path', '/out/contacts_hashed.csv'],
      ['column', 'Email'],
      ['format', 'email'],
      ['algorithm', 'md5'],
      ['remove_other_columns', true],
      ['sheet', null],
    ]);

    act(() => bridge.emit('process-progress', { processed: 1, total: 8 }));
    expect(screen.getByText('1 / 8 rows (13%)')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('13');
    expect((screen.getByRole('progressbar').firstElementChild as HTMLElement).style.width).toBe('13%');
    act(() => bridge.emit('process-progress', { processed: 5, total: 4 }));
    expect(screen.getByText('5 / 4 rows (100%)')).toBeTruthy();

    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(bridge.callsOf('cancel_process')).toEqual([{}]);
    expect(screen.getByRole('heading', { name: 'Processing…' })).toBeTruthy();

    await act(async () => bridge.pending('run_process')[0]?.resolve(summary));
    expect(screen.getByRole('heading', { name: 'Done' })).toBeTruthy();
    const items = [...document.querySelectorAll('ul.summary > li')];
    expect(items.map((li) => li.querySelector('strong')?.textContent?.replace(/[^0-9a-z_.]/gi, ''))).toEqual([
      '1234',
      '1200',
      '30',
      '4',
      'contacts_hashed.csv',
    ]);
    expect(items.map((li) => li.textContent?.replace(/^[0-9][^a-z]*/i, ''))).toEqual([
      'rows processed',
      'hashed',
      'blank',
      'invalid (skipped)',
      'Saved as contacts_hashed.csv',
    ]);
  });

  it.each(['suggest_output_name', 'dialog.save'])(
    'a Cancel pressed while %s is pending is sent right after run_process, once',
    async (pendingCall) => {
      renderApp();
      await openFile();
      bridge.hold(pendingCall).hold('run_process');
      await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
      await user.click(screen.getByRole('button', { name: 'Cancel' }));
      await user.click(screen.getByRole('button', { name: 'Cancel' }));
      expect(bridge.callsOf('cancel_process')).toEqual([]);
      const answer = pendingCall === 'dialog.save' ? summary.output_path : 'contacts_hashed.csv';
      await act(async () => bridge.pending(pendingCall)[0]?.resolve(answer));
      await settle();
      const names = bridge.namesCalled();
      expect(names.slice(names.indexOf('run_process'))).toEqual(['run_process', 'cancel_process']);
      await act(async () => bridge.pending('run_process')[0]?.reject('Processing was cancelled.'));
      expect(screen.getByRole('heading', { name: 'Configure hashing' })).toBeTruthy();
      expect(screen.getByRole('alert').textContent).toBe('Processing was cancelled. No output file was kept.');
    },
  );

  it('a Cancel kept for a run that never started is dropped: the next run goes without it', async () => {
    renderApp();
    await openFile();
    bridge.hold('dialog.save');
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await act(async () => bridge.pending('dialog.save')[0]?.resolve(null));
    expect(screen.getByRole('heading', { name: 'Configure hashing' })).toBeTruthy();
    bridge.answer('dialog.save', summary.output_path);
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    await screen.findByRole('heading', { name: 'Done' });
    expect(bridge.callsOf('run_process')).toHaveLength(1);
    expect(bridge.callsOf('cancel_process')).toEqual([]);
  });

  it('carries the chosen sheet in the request of a workbook', async () => {
    renderApp();
    await openFile(workbook.path);
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    await settle();
    expect((bridge.callsOf('run_process')[0]?.request as Record<string, unknown>).sheet).toBe('Leads');
  });

  it.each([
    ['Processing was cancelled.', 'Processing was cancelled. No output file was kept.'],
    ['Run CANCELLED', 'Processing was cancelled. No output file was kept.'],
    ['Processing worker failed: out of memory', 'Processing worker failed: out of memory'],
  ])('a run failing with %j goes back to configure and shows %j', async (failure, shown) => {
    renderApp();
    await openFile();
    bridge.fail('run_process', failure);
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    await settle();
    expect(screen.getByRole('heading', { name: 'Configure hashing' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect((screen.getByRole('button', { name: 'Generate hashed CSV' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each(['suggest_output_name', 'dialog.save'])('a failure of %s is shown the same way', async (name) => {
    renderApp();
    await openFile();
    bridge.fail(name, 'The Cancelled folder is read-only');
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    await settle();
    expect(bridge.callsOf('run_process')).toEqual([]);
    expect(screen.getByRole('alert').textContent).toBe('Processing was cancelled. No output file was kept.');
  });

  it('Generate clears an earlier error', async () => {
    bridge.fail('scan_column', 'scan broke');
    renderApp();
    await openFile();
    expect(screen.getByRole('alert').textContent).toBe('scan broke');
    bridge.hold('dialog.save');
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['succeeds', (held: Held) => held.resolve(summary), 'Done', null],
    ['fails', (held: Held) => held.reject('Processing was cancelled.'), 'Configure hashing', 'Processing was cancelled. No output file was kept.'],
  ])('with the version panel opened during a run and left by Back, a run that %s replaces the busy upload screen', async (_label, end, heading, message) => {
    renderApp();
    await openFile();
    bridge.hold('run_process');
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Version' }));
    expect(screen.getByText('App version:')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Back' }));
    expect(screen.getByRole('heading', { name: 'Upload a spreadsheet' })).toBeTruthy();
    const button = screen.getByRole('button', { name: 'Opening…' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await act(async () => end(bridge.pending('run_process')[0] as Held));
    expect(screen.getByRole('heading', { name: heading })).toBeTruthy();
    // the screen the run ends on takes the focus from the upload screen it replaces
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: heading }));
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(message);
  });
});

describe('done screen and reset', () => {
  async function finishRun() {
    renderApp();
    await openFile();
    await user.selectOptions(select('Data format'), 'phone');
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    await screen.findByRole('heading', { name: 'Done' });
  }

  it('reveals the output file, and shows a failure to', async () => {
    await finishRun();
    await user.click(screen.getByRole('button', { name: 'Open output folder' }));
    expect(bridge.callsOf('opener.reveal')).toEqual([{ paths: [summary.output_path] }]);
    bridge.fail('opener.reveal', 'No file manager');
    await user.click(screen.getByRole('button', { name: 'Open output folder' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('No file manager');
  });

  it.each([
    ['Process another file', finishRun],
    [
      'Choose another file',
      async () => {
        renderApp();
        await openFile();
        await user.selectOptions(select('Data format'), 'phone');
      },
    ],
  ])('"%s" waits for clear_session, then starts over with every value initial', async (label, arrive) => {
    await arrive();
    bridge.fail('opener.reveal', 'kept until the reset');
    if (label === 'Process another file') {
      await user.click(screen.getByRole('button', { name: 'Open output folder' }));
      await settle();
    }
    bridge.hold('clear_session');
    const before = bridge.calls.length;
    await user.click(screen.getByRole('button', { name: label }));
    expect(bridge.calls.slice(before).map((c) => c.name)).toEqual(['clear_session']);
    expect(screen.queryByRole('heading', { name: 'Upload a spreadsheet' })).toBeNull();
    await act(async () => bridge.pending('clear_session')[0]?.resolve(null));
    expect(screen.getByRole('heading', { name: 'Upload a spreadsheet' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    await openFile();
    expect(select('Data format').value).toBe('email');
    expect(screen.getByRole('heading', { name: 'Configure hashing' })).toBeTruthy();
  });

  it('a failed clear_session changes nothing', async () => {
    await finishRun();
    bridge.fail('clear_session', 'busy');
    await user.click(screen.getByRole('button', { name: 'Process another file' }));
    await settle();
    expect(screen.getByRole('heading', { name: 'Done' })).toBeTruthy();
    expect(errorBox()).toBeNull();
  });
});

describe('focus on a screen change', () => {
  const focused = () => document.activeElement;
  const headingOf = (name: string) => screen.getByRole('heading', { level: 2, name });

  it('takes none at start, then lands on the heading of every panel that replaces another', async () => {
    renderApp();
    await settle();
    expect(focused()).toBe(document.body);

    await openFile();
    expect(focused()).toBe(headingOf('Configure hashing'));

    // a cancelled save dialog: processing, then configure again
    bridge.hold('dialog.save');
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    expect(focused()).toBe(headingOf('Processing…'));
    await act(async () => bridge.pending('dialog.save')[0]?.resolve(null));
    expect(focused()).toBe(headingOf('Configure hashing'));

    // a failed run comes back to configure with its message
    bridge.answer('dialog.save', summary.output_path).fail('run_process', 'Processing was cancelled.');
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Processing was cancelled. No output file was kept.');
    expect(focused()).toBe(headingOf('Configure hashing'));

    bridge.answer('run_process', summary);
    await user.click(screen.getByRole('button', { name: 'Generate hashed CSV' }));
    await screen.findByRole('heading', { name: 'Done' });
    expect(focused()).toBe(headingOf('Done'));

    await user.click(screen.getByRole('button', { name: 'Version' }));
    expect(focused()).toBe(headingOf('Version'));
    await user.click(screen.getByRole('button', { name: 'Back' }));
    expect(focused()).toBe(headingOf('Upload a spreadsheet'));

    await openFile();
    await user.click(screen.getByRole('button', { name: 'Choose another file' }));
    await settle();
    expect(focused()).toBe(headingOf('Upload a spreadsheet'));
    // the heading takes the focus from a script only: Tab goes on to the panel's control
    expect(headingOf('Upload a spreadsheet').tabIndex).toBe(-1);
    await user.tab();
    expect(focused()).toBe(screen.getByRole('button', { name: 'Choose file' }));
  });

  it('stays where it is when a change keeps the screen', async () => {
    renderApp();
    await openFile(workbook.path);
    await user.selectOptions(select('Sheet'), 'Archive');
    await settle();
    expect(focused()).toBe(select('Sheet'));
  });
});

describe('no added delay', () => {
  it('a column change calls for its refresh at once, before any timer could run', async () => {
    renderApp();
    await openFile();
    const before = refreshCalls().length;
    fireEvent.change(select('Column to hash'), { target: { value: 'Phone' } });
    expect(refreshCalls().slice(before).map((c) => c.args.column)).toEqual(['Phone', 'Phone']);
  });
});
