import { type ReactNode, type Ref, useEffect, useRef, useState } from 'react';
import * as api from './commands';
import type {
  ColumnScan,
  DataFormat,
  HashAlgorithm,
  PreviewRow,
  ProcessProgress,
  ProcessSummary,
  SpreadsheetInspection,
} from './commands';
import { makerWebAddress, supportAddress } from './config';
import { failureText, formatCount, percentage, runFailureText } from './text';
import { promptForUpdate } from './updates';
import { VersionPanel } from './VersionPanel';

export type Screen = 'upload' | 'configure' | 'processing' | 'done' | 'updates';

const dash = '—';

export function App() {
  const [screen, setScreen] = useState<Screen>('upload');
  const [inspection, setInspection] = useState<SpreadsheetInspection | null>(null);
  const [sheet, setSheet] = useState<string | null>(null);
  const [column, setColumn] = useState('');
  const [format, setFormat] = useState<DataFormat>('email');
  const [algorithm, setAlgorithm] = useState<HashAlgorithm>('sha256');
  const [removeOtherColumns, setRemoveOtherColumns] = useState(false);
  const [previewRows, setPreviewRows] = useState<PreviewRow[]>([]);
  const [scanResult, setScanResult] = useState<ColumnScan | null>(null);
  const [runSummary, setRunSummary] = useState<ProcessSummary | null>(null);
  const [progress, setProgress] = useState<ProcessProgress | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  // Strict mode mounts twice in development; the offer must still come once.
  const updateOffered = useRef(false);
  // A Cancel pressed before the run's call has gone out (the save dialog still open, say) would reach the
  // native side before the run and be lost: it is kept and sent right after the call.
  const runCallSent = useRef(false);
  const cancelPending = useRef(false);

  // The screen whose panel last had the focus moved to it; the first one shown takes none.
  const focusedScreen = useRef(screen);
  const panelHeading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (focusedScreen.current === screen) return;
    focusedScreen.current = screen;
    // The old panel's control went with it: without this the focus would fall back to the page's top.
    panelHeading.current?.focus();
  }, [screen]);

  useEffect(() => {
    const onUnload = () => {
      void api.clearSession().catch(() => undefined);
    };
    window.addEventListener('beforeunload', onUnload);

    let gone = false;
    let stopListening: (() => void) | null = null;
    api
      .listenProgress((payload) => setProgress(payload))
      .then(
        (stop) => {
          if (gone) stop();
          else stopListening = stop;
        },
        (failure: unknown) => {
          if (!gone) setErrorText(failureText(failure));
        },
      );

    if (!updateOffered.current) {
      updateOffered.current = true;
      void promptForUpdate();
    }

    return () => {
      gone = true;
      window.removeEventListener('beforeunload', onUnload);
      stopListening?.();
    };
  }, []);

  // Column check and preview: every relevant change starts a new refresh and retires the previous one,
  // whose answers are then dropped, so a slow answer never overwrites a later choice.
  useEffect(() => {
    if (screen !== 'configure' || inspection === null || column === '') return;
    let current = true;
    // Nothing shows before both have answered; a failure then names the call that failed first.
    const failures: unknown[] = [];
    const noted = <T,>(call: Promise<T>) =>
      call.catch((failure: unknown) => {
        failures.push(failure);
        throw failure;
      });
    const preview = noted(api.previewHashes(inspection.path, column, format, algorithm, sheet));
    const scan = noted(api.scanColumn(inspection.path, column, format, sheet));
    void Promise.allSettled([preview, scan]).then(([rows, result]) => {
      if (!current) return;
      if (rows.status === 'fulfilled' && result.status === 'fulfilled') {
        setPreviewRows(rows.value);
        setScanResult(result.value);
      } else {
        setErrorText(failureText(failures[0]));
      }
    });
    return () => {
      current = false;
    };
  }, [screen, inspection, column, format, algorithm, sheet]);

  function takeInspection(answer: SpreadsheetInspection) {
    setInspection(answer);
    setSheet(answer.selected_sheet);
    setColumn(answer.columns[0] ?? '');
  }

  async function chooseFile() {
    setErrorText(null);
    let picked: string | string[] | null;
    try {
      picked = await api.openSpreadsheetDialog();
    } catch (failure) {
      setErrorText(failureText(failure));
      return;
    }
    if (typeof picked !== 'string') return;
    setBusy(true);
    try {
      takeInspection(await api.inspectSpreadsheet(picked, null));
      setScreen('configure');
    } catch (failure) {
      setErrorText(failureText(failure));
    } finally {
      setBusy(false);
    }
  }

  async function changeSheet(name: string) {
    if (inspection === null) return;
    setErrorText(null);
    setBusy(true);
    try {
      takeInspection(await api.inspectSpreadsheet(inspection.path, name));
    } catch (failure) {
      setErrorText(failureText(failure));
    } finally {
      setBusy(false);
    }
  }

  async function generate() {
    if (inspection === null || column === '') return;
    setErrorText(null);
    setBusy(true);
    setProgress({ processed: 0, total: inspection.row_count });
    setScreen('processing');
    runCallSent.current = false;
    cancelPending.current = false;
    try {
      const suggested = await api.suggestOutputName(inspection.file_name);
      const outputPath = await api.saveCsvDialog(suggested);
      if (typeof outputPath !== 'string') {
        setScreen('configure');
        return;
      }
      const run = api.runProcess({
        input_path: inspection.path,
        output_path: outputPath,
        column,
        format,
        algorithm,
        remove_other_columns: removeOtherColumns,
        sheet,
      });
      runCallSent.current = true;
      if (cancelPending.current) sendCancel();
      const summary = await run;
      setRunSummary(summary);
      setScreen('done');
    } catch (failure) {
      setErrorText(runFailureText(failure));
      setScreen('configure');
    } finally {
      setBusy(false);
      setProgress(null);
    }
  }

  function sendCancel() {
    api.cancelProcess().catch((failure: unknown) => setErrorText(failureText(failure)));
  }

  function cancel() {
    if (runCallSent.current) sendCancel();
    else cancelPending.current = true;
  }

  function revealOutput() {
    if (runSummary === null) return;
    api.revealInFolder(runSummary.output_path).catch((failure: unknown) => setErrorText(failureText(failure)));
  }

  async function reset() {
    try {
      await api.clearSession();
    } catch {
      // the session was not cleared, so nothing on the page is either
      return;
    }
    setScreen('upload');
    setInspection(null);
    setSheet(null);
    setColumn('');
    setFormat('email');
    setAlgorithm('sha256');
    setRemoveOtherColumns(false);
    setPreviewRows([]);
    setScanResult(null);
    setRunSummary(null);
    setProgress(null);
    setErrorText(null);
    setBusy(false);
  }

  let panel: ReactNode = null;
  if (screen === 'upload') {
    panel = <UploadScreen heading={panelHeading} busy={busy} onChoose={() => void chooseFile()} />;
  } else if (screen === 'configure' && inspection !== null) {
    panel = (
      <ConfigureScreen
        heading={panelHeading}
        inspection={inspection}
        sheet={sheet}
        column={column}
        format={format}
        algorithm={algorithm}
        removeOtherColumns={removeOtherColumns}
        scanResult={scanResult}
        previewRows={previewRows}
        busy={busy}
        onSheet={(name) => void changeSheet(name)}
        onColumn={setColumn}
        onFormat={setFormat}
        onAlgorithm={setAlgorithm}
        onRemoveOtherColumns={setRemoveOtherColumns}
        onReset={() => void reset()}
        onGenerate={() => void generate()}
      />
    );
  } else if (screen === 'processing') {
    panel = <ProcessingScreen heading={panelHeading} progress={progress} onCancel={cancel} />;
  } else if (screen === 'done' && runSummary !== null) {
    panel = (
      <DoneScreen heading={panelHeading} summary={runSummary} onReveal={revealOutput} onReset={() => void reset()} />
    );
  } else if (screen === 'updates') {
    panel = <VersionPanel heading={panelHeading} onBack={() => setScreen('upload')} />;
  }

  return (
    <div className="app">
      <header className="header">
        <div className="header-row">
          <div>
            <h1>Corvane</h1>
            <p className="tagline">Hash a column for suppression lists — locally on your computer.</p>
          </div>
          <button type="button" className="ghost" onClick={() => setScreen('updates')}>
            Version
          </button>
        </div>
      </header>
      <p className="privacy" role="note">
        Your file is processed locally. Contact data is never uploaded to our servers. Hashing helps protect
        the original contact information when sharing suppression or duplicate lists.{' '}
        <a href={makerWebAddress}>{makerWebAddress.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')}</a> · support:{' '}
        <a href={`mailto:${supportAddress}`}>{supportAddress}</a>
      </p>
      {errorText !== null && (
        <div className="error" role="alert">
          {errorText}
        </div>
      )}
      {panel}
    </div>
  );
}

type PanelHeading = Ref<HTMLHeadingElement>;

function UploadScreen({ heading, busy, onChoose }: { heading: PanelHeading; busy: boolean; onChoose: () => void }) {
  return (
    <section className="panel">
      <h2 ref={heading} tabIndex={-1}>
        Upload a spreadsheet
      </h2>
      <p>Choose a CSV or Excel file (.csv, .xlsx, .xls).</p>
      <button type="button" className="primary" disabled={busy} onClick={onChoose}>
        {busy ? 'Opening…' : 'Choose file'}
      </button>
    </section>
  );
}

interface ConfigureProps {
  heading: PanelHeading;
  inspection: SpreadsheetInspection;
  sheet: string | null;
  column: string;
  format: DataFormat;
  algorithm: HashAlgorithm;
  removeOtherColumns: boolean;
  scanResult: ColumnScan | null;
  previewRows: PreviewRow[];
  busy: boolean;
  onSheet: (name: string) => void;
  onColumn: (column: string) => void;
  onFormat: (format: DataFormat) => void;
  onAlgorithm: (algorithm: HashAlgorithm) => void;
  onRemoveOtherColumns: (remove: boolean) => void;
  onReset: () => void;
  onGenerate: () => void;
}

function ConfigureScreen({ heading, ...props }: ConfigureProps) {
  const { inspection, scanResult, previewRows } = props;
  const showSheets = inspection.kind === 'excel' && inspection.sheets.length > 0;
  return (
    <section className="panel stack">
      <div>
        <h2 ref={heading} tabIndex={-1}>
          Configure hashing
        </h2>
        <p className="muted">
          {inspection.file_name} · {formatCount(inspection.row_count)} rows
        </p>
      </div>
      {showSheets && (
        <label className="field">
          <span>Sheet</span>
          <select value={props.sheet ?? inspection.sheets[0]} onChange={(e) => props.onSheet(e.target.value)}>
            {inspection.sheets.map((name, i) => (
              <option key={i} value={name}>
                {name}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="field">
        <span>Column to hash</span>
        <select value={props.column} onChange={(e) => props.onColumn(e.target.value)}>
          {inspection.columns.map((header, i) => (
            <option key={i} value={header}>
              {header}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>Data format</span>
        <select value={props.format} onChange={(e) => props.onFormat(e.target.value as DataFormat)}>
          <option value="email">Email</option>
          <option value="phone">Phone number</option>
          <option value="generic">Generic text</option>
        </select>
      </label>
      <label className="field">
        <span>Hashing format</span>
        <select value={props.algorithm} onChange={(e) => props.onAlgorithm(e.target.value as HashAlgorithm)}>
          <option value="sha256">SHA-256</option>
          <option value="md5">MD5</option>
        </select>
        <small>Choose the hashing format requested by your marketing partner.</small>
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={props.removeOtherColumns}
          onChange={(e) => props.onRemoveOtherColumns(e.target.checked)}
        />
        <span>Remove all other columns from output</span>
      </label>
      {scanResult !== null && <ColumnCheck scan={scanResult} />}
      {previewRows.length > 0 && <Preview rows={previewRows} />}
      <div className="actions">
        <button type="button" className="ghost" onClick={props.onReset}>
          Choose another file
        </button>
        <button
          type="button"
          className="primary"
          disabled={props.busy || props.column === ''}
          onClick={props.onGenerate}
        >
          Generate hashed CSV
        </button>
      </div>
    </section>
  );
}

function ColumnCheck({ scan }: { scan: ColumnScan }) {
  const samples = scan.invalid_samples;
  return (
    <div className="scan">
      <h3>Column check</h3>
      <p className="muted">
        {formatCount(scan.hashed)} will hash · {formatCount(scan.blank)} blank · {formatCount(scan.invalid)} invalid
        (skipped, left blank)
      </p>
      {samples.length > 0 && (
        <details>
          <summary>
            Sample invalid values ({formatCount(samples.length)}
            {scan.invalid > samples.length ? '+' : ''})
          </summary>
          {/* A scroll box of its own: focusable, so that the keyboard can scroll it too. */}
          <ul className="sample-list" tabIndex={0} aria-label="Sample invalid values">
            {samples.map((sample, i) => (
              <li key={i} className="mono">
                {sample === '' ? '(empty after clean)' : sample}
              </li>
            ))}
          </ul>
        </details>
      )}
    </div>
  );
}

function Preview({ rows }: { rows: PreviewRow[] }) {
  return (
    <div className="preview">
      <h3>Preview</h3>
      <table>
        <thead>
          <tr>
            <th>Original</th>
            <th>Normalized</th>
            <th>Status</th>
            <th>Hash</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row, i) => (
            <tr key={i}>
              <td>{row.original === '' ? dash : row.original}</td>
              <td>{row.normalized === '' ? dash : row.normalized}</td>
              <td>{row.status}</td>
              <td className="mono">{row.hash ?? dash}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function ProcessingScreen({
  heading,
  progress,
  onCancel,
}: {
  heading: PanelHeading;
  progress: ProcessProgress | null;
  onCancel: () => void;
}) {
  const percent = percentage(progress);
  return (
    <section className="panel stack">
      <div>
        <h2 ref={heading} tabIndex={-1}>
          Processing…
        </h2>
        <p>Hashing locally on your computer.</p>
      </div>
      <div className="progress-wrap" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
        {/* The width goes through the CSSOM, which the page's style policy allows. */}
        <div className="progress-bar" style={{ width: `${percent}%` }} />
      </div>
      <p className="muted">
        {progress === null
          ? 'Starting…'
          : `${formatCount(progress.processed)} / ${formatCount(progress.total)} rows (${percent}%)`}
      </p>
      <div className="actions">
        <button type="button" className="ghost" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </section>
  );
}

function DoneScreen({
  heading,
  summary,
  onReveal,
  onReset,
}: {
  heading: PanelHeading;
  summary: ProcessSummary;
  onReveal: () => void;
  onReset: () => void;
}) {
  return (
    <section className="panel stack">
      <h2 ref={heading} tabIndex={-1}>
        Done
      </h2>
      <ul className="summary">
        <li>
          <strong>{formatCount(summary.total_rows)}</strong> rows processed
        </li>
        <li>
          <strong>{formatCount(summary.hashed)}</strong> hashed
        </li>
        <li>
          <strong>{formatCount(summary.blank)}</strong> blank
        </li>
        <li>
          <strong>{formatCount(summary.invalid)}</strong> invalid (skipped)
        </li>
        <li>
          Saved as <strong>{summary.output_file_name}</strong>
        </li>
      </ul>
      <div className="actions">
        <button type="button" className="ghost" onClick={onReveal}>
          Open output folder
        </button>
        <button type="button" className="primary" onClick={onReset}>
          Process another file
        </button>
      </div>
    </section>
  );
}
