import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { type FakeBridge, installFakeBridge } from './testing/fakeBridge';
import { checkForUpdate, installUpdate, promptForUpdate } from './updates';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answer('updater.install', null);
  bridge.answer('process.restart', null);
});
afterEach(() => cleanup());

const release = { id: 41, version: '0.2.0', current_version: '0.1.2', body: '  Faster sheets.\n', date: '2026-12-01' };

describe('the quiet offer at start', () => {
  it.each([
    ['notes', release.body, 'Faster sheets.'],
    ['no notes', undefined, 'A new version of Corvane is available.'],
    ['null notes', null, 'A new version of Corvane is available.'],
    ['notes of white space only', ' \n\t\u3000', 'A new version of Corvane is available.'],
  ])('with %s asks in five lines, then installs and restarts on OK', async (_label, body, notes) => {
    bridge.answer('updater.check', { ...release, body });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(Promise.resolve(true) as unknown as boolean);
    await promptForUpdate();
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(confirm.mock.calls[0]?.[0]?.split('\n')).toEqual([
      'Update available: 0.2.0',
      '',
      notes,
      '',
      'Download and install now?',
    ]);
    expect(bridge.calls).toEqual([
      { name: 'updater.check', args: {} },
      { name: 'updater.install', args: { id: 41 } },
      { name: 'process.restart', args: {} },
    ]);
  });

  it('asks nothing when there is no newer release', async () => {
    const confirm = vi.spyOn(window, 'confirm');
    await promptForUpdate();
    expect(confirm).not.toHaveBeenCalled();
    expect(bridge.namesCalled()).toEqual(['updater.check']);
  });

  it.each([
    ['a promised no', () => Promise.resolve(false)],
    ['an immediate no', () => false],
  ])('installs nothing after %s', async (_label, answer) => {
    bridge.answer('updater.check', release);
    vi.spyOn(window, 'confirm').mockImplementation(answer as () => boolean);
    await promptForUpdate();
    expect(bridge.namesCalled()).toEqual(['updater.check']);
  });

  it.each([
    ['check', 'updater.check', ['updater.check']],
    ['download', 'updater.install', ['updater.check', 'updater.install']],
    ['restart', 'process.restart', ['updater.check', 'updater.install', 'process.restart']],
  ])('swallows a failed %s and shows nothing', async (_label, failing, called) => {
    if (failing !== 'updater.check') bridge.answer('updater.check', release);
    bridge.fail(failing, 'network down');
    vi.spyOn(window, 'confirm').mockReturnValue(Promise.resolve(true) as unknown as boolean);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    await expect(promptForUpdate()).resolves.toBeUndefined();
    expect(bridge.namesCalled()).toEqual(called);
    expect(alert).not.toHaveBeenCalled();
  });

  it('ends quietly when the confirm box cannot be shown', async () => {
    bridge.answer('updater.check', release);
    vi.spyOn(window, 'confirm').mockImplementation(() => {
      throw new Error('no dialog');
    });
    await expect(promptForUpdate()).resolves.toBeUndefined();
    vi.spyOn(window, 'confirm').mockReturnValue(Promise.reject(new Error('no dialog')) as unknown as boolean);
    await expect(promptForUpdate()).resolves.toBeUndefined();
    expect(bridge.namesCalled()).toEqual(['updater.check', 'updater.check']);
  });

  it('a failed check at start leaves the page without a message', async () => {
    bridge.fail('updater.check', 'Could not reach the update server');
    render(<App />);
    await act(async () => undefined);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText(/Could not reach/)).toBeNull();
  });
});

describe('check and install', () => {
  it.each([
    ['an update', () => bridge.answer('updater.check', release), { status: 'available', update: release }],
    ['none', () => bridge.answer('updater.check', null), { status: 'up-to-date' }],
    ['a failure text', () => bridge.fail('updater.check', 'HTTP 503'), { status: 'error', message: 'HTTP 503' }],
    ['a failure object', () => bridge.fail('updater.check', new Error('bad signature')), { status: 'error', message: 'Error: bad signature' }],
  ])('checkForUpdate answering %s', async (_label, script, expected) => {
    script();
    await expect(checkForUpdate()).resolves.toEqual(expected);
  });

  it('installUpdate restarts only after the installation answered, and fails with either failure', async () => {
    bridge.hold('updater.install');
    const done = installUpdate(release);
    await Promise.resolve();
    expect(bridge.namesCalled()).toEqual(['updater.install']);
    bridge.pending('updater.install')[0]?.resolve(null);
    await done;
    expect(bridge.namesCalled()).toEqual(['updater.install', 'process.restart']);

    bridge.fail('updater.install', 'signature mismatch');
    await expect(installUpdate(release)).rejects.toBe('signature mismatch');
    bridge.answer('updater.install', null).fail('process.restart', 'cannot restart');
    await expect(installUpdate(release)).rejects.toBe('cannot restart');
  });
});

describe('version panel', () => {
  async function openPanel() {
    render(<App />);
    await act(async () => undefined);
    await userEvent.click(screen.getByRole('button', { name: 'Version' }));
    await act(async () => undefined);
    return screen.getByText('App version:').closest('section') as HTMLElement;
  }

  const statusLine = (panel: HTMLElement) => panel.querySelector('.scan > p.muted')?.textContent ?? null;
  const mainButton = (panel: HTMLElement) => panel.querySelector('.scan .actions button') as HTMLButtonElement;

  it('opens idle with the version, keeps the frame, and starts over after Back', async () => {
    const panel = await openPanel();
    expect(panel.className).toBe('panel stack');
    expect(panel.querySelector('.scan > p')?.textContent).toBe('App version: 0.1.2');
    expect(panel.querySelector('.scan strong')?.textContent).toBe('App version:');
    expect(statusLine(panel)).toBeNull();
    expect([mainButton(panel).textContent, mainButton(panel).className, mainButton(panel).disabled]).toEqual([
      'Check for updates',
      'ghost',
      false,
    ]);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Corvane');
    expect(screen.getByRole('note')).toBeTruthy();

    await userEvent.click(mainButton(panel));
    expect(statusLine(panel)).toBe('You’re on the latest version.');
    await userEvent.click(within(panel).getByRole('button', { name: 'Back' }));
    expect(screen.getByRole('heading', { name: 'Upload a spreadsheet' })).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Version' }));
    const again = screen.getByText('App version:').closest('section') as HTMLElement;
    expect(statusLine(again)).toBeNull();
    expect(bridge.callsOf('app_version')).toHaveLength(2);
  });

  it('shows "…" while the version is unknown and after a failure to ask', async () => {
    bridge.hold('app_version');
    const panel = await openPanel();
    expect(panel.querySelector('.scan > p')?.textContent).toBe('App version: …');
    await act(async () => bridge.pending('app_version')[0]?.reject('no version'));
    expect(panel.querySelector('.scan > p')?.textContent).toBe('App version: …');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('walks checking, available, installing and error, offering the check again', async () => {
    const panel = await openPanel();
    bridge.hold('updater.check');
    await userEvent.click(mainButton(panel));
    expect(statusLine(panel)).toBe('Checking for updates…');
    expect([mainButton(panel).textContent, mainButton(panel).disabled]).toEqual(['Checking…', true]);

    await act(async () => bridge.pending('updater.check')[0]?.resolve(structuredClone(release)));
    expect(statusLine(panel)).toBe('Update available: 0.2.0 — Faster sheets.');
    expect([mainButton(panel).textContent, mainButton(panel).className, mainButton(panel).disabled]).toEqual([
      'Install update',
      'primary',
      false,
    ]);

    bridge.hold('updater.install');
    await userEvent.click(mainButton(panel));
    expect(statusLine(panel)).toBe('Downloading and installing… the app will restart.');
    expect([mainButton(panel).textContent, mainButton(panel).disabled]).toEqual(['Check for updates', true]);
    expect(bridge.callsOf('updater.install')).toEqual([{ id: 41 }]);

    await act(async () => bridge.pending('updater.install')[0]?.reject('Signature check failed'));
    const alert = within(panel).getByRole('alert');
    expect([alert.textContent, alert.className]).toEqual(['Update check failed: Signature check failed', 'muted']);
    expect([mainButton(panel).textContent, mainButton(panel).disabled]).toEqual(['Check for updates', false]);
    // the frame's own error box stays untouched
    expect(document.querySelector('.error')).toBeNull();
  });

  it.each([
    ['absent', undefined],
    ['white space', '  \n '],
  ])('an update whose notes are %s reads without " — "', async (_label, body) => {
    const panel = await openPanel();
    bridge.answer('updater.check', { ...release, body });
    await userEvent.click(mainButton(panel));
    expect(statusLine(panel)).toBe('Update available: 0.2.0');
  });

  it('shows a failed check with its text', async () => {
    const panel = await openPanel();
    bridge.fail('updater.check', 'Could not reach the update server');
    await userEvent.click(mainButton(panel));
    expect(within(panel).getByRole('alert').textContent).toBe('Update check failed: Could not reach the update server');
    expect(mainButton(panel).disabled).toBe(false);
  });

  it.each([
    ['an update', () => structuredClone(release), 'Install update'],
    ['no update', () => null, 'Check for updates'],
  ])('keeps the focus on the panel\'s button when the check answers %s', async (_label, answer, button) => {
    const panel = await openPanel();
    bridge.hold('updater.check');
    await userEvent.click(mainButton(panel));
    await act(async () => bridge.pending('updater.check')[0]?.resolve(answer()));
    expect(document.activeElement).toBe(within(panel).getByRole('button', { name: button }));
  });

  it('brings the focus back to "Check for updates" when the installation fails', async () => {
    const panel = await openPanel();
    bridge.answer('updater.check', release).hold('updater.install');
    await userEvent.click(mainButton(panel));
    await userEvent.click(within(panel).getByRole('button', { name: 'Install update' }));
    await act(async () => bridge.pending('updater.install')[0]?.reject('Signature check failed'));
    expect(document.activeElement).toBe(within(panel).getByRole('button', { name: 'Check for updates' }));
  });

  it('leaves the focus where the user put it while the check ran', async () => {
    const panel = await openPanel();
    bridge.hold('updater.check');
    await userEvent.click(mainButton(panel));
    const back = within(panel).getByRole('button', { name: 'Back' });
    back.focus();
    await act(async () => bridge.pending('updater.check')[0]?.resolve(structuredClone(release)));
    expect(document.activeElement).toBe(back);
  });

  it('drops the outcome of a check that answers after Back', async () => {
    const panel = await openPanel();
    bridge.hold('updater.check');
    await userEvent.click(mainButton(panel));
    await userEvent.click(within(panel).getByRole('button', { name: 'Back' }));
    await userEvent.click(screen.getByRole('button', { name: 'Version' }));
    await act(async () => bridge.pending('updater.check')[0]?.resolve(structuredClone(release)));
    const again = screen.getByText('App version:').closest('section') as HTMLElement;
    expect(statusLine(again)).toBeNull();
    expect(mainButton(again).textContent).toBe('Check for updates');
  });
});
