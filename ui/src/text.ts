// Small rules the screens share: how counts, percentages and failures read.

// Made on first use: the upload screen shows no count, so its first render does not wait for it.
let counts: Intl.NumberFormat | null = null;

export function formatCount(value: number): string {
  counts ??= new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
  return counts.format(value);
}

// Whole percent, halves upward, never past 100; nothing is known of an empty total.
export function percentage(progress: { processed: number; total: number } | null): number {
  if (progress === null || !(progress.total > 0)) return 0;
  return Math.min(100, Math.floor((progress.processed * 100) / progress.total + 0.5));
}

// A failure reaches the page as whatever the bridge rejected with; the user reads it as a string.
export function failureText(failure: unknown): string {
  return String(failure);
}

export const cancelledRunText = 'Processing was cancelled. No output file was kept.';

export function runFailureText(failure: unknown): string {
  const text = failureText(failure);
  return text.toLowerCase().includes('cancelled') ? cancelledRunText : text;
}

// Trims by the Unicode White_Space property, like the native side, not by JavaScript's own set.
export function stripWhiteSpace(text: string): string {
  return text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');
}
