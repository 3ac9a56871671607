import { type Ref, useEffect, useRef, useState } from 'react';
import { appVersion, type UpdateFound } from './commands';
import { failureText } from './text';
import { checkForUpdate, installUpdate, updateNotes } from './updates';

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'up-to-date' }
  | { kind: 'available'; update: UpdateFound }
  | { kind: 'installing' }
  | { kind: 'error'; message: string };

function StatusLine({ state }: { state: UpdateState }) {
  switch (state.kind) {
    case 'idle':
      return null;
    case 'checking':
      return <p className="muted">Checking for updates…</p>;
    case 'up-to-date':
      return <p className="muted">You’re on the latest version.</p>;
    case 'available': {
      const notes = updateNotes(state.update);
      return (
        <p className="muted">
          Update available: {state.update.version}
          {notes ? ` — ${notes}` : ''}
        </p>
      );
    }
    case 'installing':
      return <p className="muted">Downloading and installing… the app will restart.</p>;
    case 'error':
      return (
        <p className="muted" role="alert">
          Update check failed: {state.message}
        </p>
      );
  }
}

// Mounted afresh on every opening, so its state starts over each time.
export function VersionPanel({ heading, onBack }: { heading: Ref<HTMLHeadingElement>; onBack: () => void }) {
  const [updateState, setUpdateState] = useState<UpdateState>({ kind: 'idle' });
  const [versionText, setVersionText] = useState<string | null>(null);
  const mainButton = useRef<HTMLButtonElement>(null);
  const answered = useRef(false);

  // The button is disabled, or replaced, while a check or an installation runs, and the focus falls
  // off it; it comes back when the answer is shown, unless the user has put it elsewhere meanwhile.
  useEffect(() => {
    if (!answered.current) return;
    answered.current = false;
    const active = document.activeElement;
    if (active === null || active === document.body || !active.isConnected || active === mainButton.current) {
      mainButton.current?.focus();
    }
  }, [updateState]);

  useEffect(() => {
    let shown = true;
    appVersion().then(
      (version) => {
        if (shown) setVersionText(String(version));
      },
      () => {
        // the version line keeps its placeholder
      },
    );
    return () => {
      shown = false;
    };
  }, []);

  async function check() {
    setUpdateState({ kind: 'checking' });
    const answer = await checkForUpdate();
    answered.current = true;
    if (answer.status === 'available') setUpdateState({ kind: 'available', update: answer.update });
    else if (answer.status === 'up-to-date') setUpdateState({ kind: 'up-to-date' });
    else setUpdateState({ kind: 'error', message: answer.message });
  }

  async function install(update: UpdateFound) {
    setUpdateState({ kind: 'installing' });
    try {
      await installUpdate(update);
    } catch (failure) {
      answered.current = true;
      setUpdateState({ kind: 'error', message: failureText(failure) });
    }
  }

  const busy = updateState.kind === 'checking' || updateState.kind === 'installing';
  return (
    <section className="panel stack">
      <h2 ref={heading} tabIndex={-1}>
        Version
      </h2>
      <div className="scan">
        <p>
          <strong>App version:</strong> {versionText ?? '…'}
        </p>
        <StatusLine state={updateState} />
        <div className="actions">
          {updateState.kind === 'available' ? (
            <button ref={mainButton} type="button" className="primary" onClick={() => void install(updateState.update)}>
              Install update
            </button>
          ) : (
            <button ref={mainButton} type="button" className="ghost" disabled={busy} onClick={() => void check()}>
              {updateState.kind === 'checking' ? 'Checking…' : 'Check for updates'}
            </button>
          )}
        </div>
      </div>
      <div className="actions">
        <button type="button" className="ghost" onClick={onBack}>
          Back
        </button>
      </div>
    </section>
  );
}
