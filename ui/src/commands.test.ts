import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from './commands';
import { type FakeBridge, installFakeBridge } from './testing/fakeBridge';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});

describe('command wrappers', () => {
  // Each wrapper against the exact name and argument object (keys in order) that the shell reads.
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['inspect without a sheet', () => api.inspectSpreadsheet('/d/a.csv', null), 'inspect_spreadsheet', { path: '/d/a.csv', sheet: null }],
    ['inspect a sheet', () => api.inspectSpreadsheet('/d/a.xlsx', 'Q1'), 'inspect_spreadsheet', { path: '/d/a.xlsx', sheet: 'Q1' }],
    ['scan', () => api.scanColumn('/d/a.csv', 'Email', 'phone', null), 'scan_column', { path: '/d/a.csv', column: 'Email', format: 'phone', sheet: null }],
    [
      'preview',
      () => api.previewHashes('/d/a.xlsx', 'Mail', 'generic', 'md5', 'S'),
      'preview_hashes',
      { path: '/d/a.xlsx', column: 'Mail', format: 'generic', algorithm: 'md5', sheet: 'S' },
    ],
    ['suggest a name', () => api.suggestOutputName('list.xlsx'), 'suggest_output_name', { inputFileName: 'list.xlsx' }],
    ['cancel', () => api.cancelProcess(), 'cancel_process', {}],
    ['clear', () => api.clearSession(), 'clear_session', {}],
    ['version', () => api.appVersion(), 'app_version', {}],
    [
      'open dialog',
      () => api.openSpreadsheetDialog(),
      'dialog.open',
      { filters: [{ name: 'Spreadsheets', extensions: ['csv', 'xlsx', 'xls', 'xlsm'] }] },
    ],
    ['save dialog', () => api.saveCsvDialog('list_hashed.csv'), 'dialog.save', { defaultPath: 'list_hashed.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] }],
    ['reveal', () => api.revealInFolder('/out/x.csv'), 'opener.reveal', { paths: ['/out/x.csv'] }],
    ['update check', () => api.checkUpdate(), 'updater.check', {}],
    ['install', () => api.downloadAndInstall({ id: 7, version: '0.2.0', body: 'n' }), 'updater.install', { id: 7 }],
    ['restart', () => api.restartApp(), 'process.restart', {}],
  ];

  it.each(cases)('%s', async (_label, send, name, args) => {
    bridge.answerWith(name, () => 'the answer');
    await expect(send()).resolves.toBe('the answer');
    expect(bridge.calls).toHaveLength(1);
    expect(bridge.calls[0]?.name).toBe(name);
    expect(bridge.calls[0]?.args).toEqual(args);
    expect(Object.keys(bridge.calls[0]?.args ?? {})).toEqual(Object.keys(args));
  });

  it('sends the run request whole, untouched, under "request"', async () => {
    const request: api.ProcessRequest = {
      input_path: '/in.csv',
      output_path: '/out.csv',
      column: 'Email',
      format: 'email',
      algorithm: 'sha256',
      remove_other_columns: true,
      sheet: null,
    };
    bridge.answer('run_process', { total_rows: 1 });
    await api.runProcess(request);
    expect(bridge.calls[0]?.args).toEqual({ request });
    expect(bridge.calls[0]?.args.request).toBe(request);
  });

  it('hands a failure back exactly as the bridge rejected it, and calls once', async () => {
    bridge.fail('scan_column', 'Column "Mail" not found');
    await expect(api.scanColumn('/a.csv', 'Mail', 'email', null)).rejects.toBe('Column "Mail" not found');
    const failure = { code: 3 };
    bridge.fail('inspect_spreadsheet', failure);
    await expect(api.inspectSpreadsheet('/a.csv', null)).rejects.toBe(failure);
    expect(bridge.namesCalled()).toEqual(['scan_column', 'inspect_spreadsheet']);
  });
});

describe('progress listener', () => {
  it('delivers each payload and stops on request', async () => {
    const seen: api.ProcessProgress[] = [];
    const stop = await api.listenProgress((progress) => seen.push(progress));
    bridge.emit('process-progress', { processed: 1, total: 3 });
    bridge.emit('something-else', { processed: 9, total: 9 });
    bridge.emit('process-progress', { processed: 3, total: 3 });
    stop();
    bridge.emit('process-progress', { processed: 4, total: 3 });
    expect(seen).toEqual([
      { processed: 1, total: 3 },
      { processed: 3, total: 3 },
    ]);
    expect(bridge.unlistened).toEqual(['process-progress']);
  });
});

describe('confirm box', () => {
  it.each([
    ['a promised yes', Promise.resolve(true), true],
    ['a promised no', Promise.resolve(false), false],
    ['an immediate yes', true, true],
    ['an immediate no', false, false],
  ])('%s', async (_label, answer, expected) => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(answer as boolean);
    await expect(api.confirmBox('line one\n\nline two')).resolves.toBe(expected);
    expect(confirm).toHaveBeenCalledWith('line one\n\nline two');
  });
});
