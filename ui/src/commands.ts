// The only way the page reaches the native side: one wrapper per command, the progress listener and
// the shell's services. Wrappers pass their arguments through and hand back the answer as it comes:
// no caching, no retries, no time-outs, no checking.

export type DataFormat = 'email' | 'phone' | 'generic';
export type HashAlgorithm = 'sha256' | 'md5';

export interface SpreadsheetInspection {
  path: string;
  file_name: string;
  kind: string;
  sheets: string[];
  selected_sheet: string | null;
  columns: string[];
  row_count: number;
  delimiter?: string | null;
}

export interface ColumnScan {
  hashed: number;
  blank: number;
  invalid: number;
  invalid_samples: string[];
}

export interface PreviewRow {
  original: string;
  normalized: string;
  status: string;
  hash: string | null;
}

export interface ProcessSummary {
  total_rows: number;
  hashed: number;
  blank: number;
  invalid: number;
  output_path: string;
  output_file_name: string;
  cancelled?: boolean;
}

export interface ProcessProgress {
  processed: number;
  total: number;
}

export interface ProcessRequest {
  input_path: string;
  output_path: string;
  column: string;
  format: DataFormat;
  algorithm: HashAlgorithm;
  remove_other_columns: boolean;
  sheet: string | null;
}

// What the updater's check answers: the page reads `version` and `body`; `id` goes back to the
// installer; the rest is the updater's own.
export interface UpdateFound {
  id: unknown;
  version: string;
  body?: string | null;
  [field: string]: unknown;
}

export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export interface Bridge {
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void>;
}

declare global {
  interface Window {
    corvane: Bridge;
  }
}

function call<T>(name: string, args: object = {}): Promise<T> {
  return window.corvane.invoke(name, args) as Promise<T>;
}

export function inspectSpreadsheet(path: string, sheet: string | null): Promise<SpreadsheetInspection> {
  return call('inspect_spreadsheet', { path, sheet });
}

export function scanColumn(
  path: string,
  column: string,
  format: DataFormat,
  sheet: string | null,
): Promise<ColumnScan> {
  return call('scan_column', { path, column, format, sheet });
}

export function previewHashes(
  path: string,
  column: string,
  format: DataFormat,
  algorithm: HashAlgorithm,
  sheet: string | null,
): Promise<PreviewRow[]> {
  return call('preview_hashes', { path, column, format, algorithm, sheet });
}

export function suggestOutputName(inputFileName: string): Promise<string> {
  return call('suggest_output_name', { inputFileName });
}

export function runProcess(request: ProcessRequest): Promise<ProcessSummary> {
  return call('run_process', { request });
}

export function cancelProcess(): Promise<void> {
  return call('cancel_process');
}

export function clearSession(): Promise<void> {
  return call('clear_session');
}

export function appVersion(): Promise<string> {
  return call('app_version');
}

// Resolves with the function that stops delivery.
export function listenProgress(handler: (progress: ProcessProgress) => void): Promise<() => void> {
  return window.corvane.listen('process-progress', (event) => handler(event.payload as ProcessProgress));
}

// The chosen path; null when the user cancels (a list would mean several files, which is not asked for).
export function openSpreadsheetDialog(): Promise<string | string[] | null> {
  return call('dialog.open', { filters: [{ name: 'Spreadsheets', extensions: ['csv', 'xlsx', 'xls', 'xlsm'] }] });
}

export function saveCsvDialog(defaultPath: string): Promise<string | null> {
  return call('dialog.save', { defaultPath, filters: [{ name: 'CSV', extensions: ['csv'] }] });
}

export function revealInFolder(path: string): Promise<void> {
  return call('opener.reveal', { paths: [path] });
}

export function checkUpdate(): Promise<UpdateFound | null> {
  return call('updater.check');
}

export function downloadAndInstall(update: UpdateFound): Promise<void> {
  return call('updater.install', { id: update.id });
}

export function restartApp(): Promise<void> {
  return call('process.restart');
}

// The shell's confirm box answers through a promise; a plain browser's answers at once.
export async function confirmBox(text: string): Promise<boolean> {
  const answer: unknown = await (window.confirm(text) as unknown);
  return answer === true;
}
