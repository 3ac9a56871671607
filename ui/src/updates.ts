import { checkUpdate, confirmBox, downloadAndInstall, restartApp, type UpdateFound } from './commands';
import { failureText, stripWhiteSpace } from './text';

export type CheckAnswer =
  | { status: 'available'; update: UpdateFound }
  | { status: 'up-to-date' }
  | { status: 'error'; message: string };

export function updateNotes(update: UpdateFound): string {
  return typeof update.body === 'string' ? stripWhiteSpace(update.body) : '';
}

export function confirmText(update: UpdateFound): string {
  const notes = updateNotes(update) || 'A new version of Corvane is available.';
  return [`Update available: ${update.version}`, '', notes, '', 'Download and install now?'].join('\n');
}

export async function installUpdate(update: UpdateFound): Promise<void> {
  await downloadAndInstall(update);
  await restartApp();
}

export async function checkForUpdate(): Promise<CheckAnswer> {
  try {
    const update = await checkUpdate();
    return update == null ? { status: 'up-to-date' } : { status: 'available', update };
  } catch (failure) {
    return { status: 'error', message: failureText(failure) };
  }
}

// The start-up offer: quiet whatever goes wrong, the user can always check from the version panel.
export async function promptForUpdate(): Promise<void> {
  try {
    const update = await checkUpdate();
    if (update == null) return;
    if (!(await confirmBox(confirmText(update)))) return;
    await installUpdate(update);
  } catch {
    // deliberately silent
  }
}
