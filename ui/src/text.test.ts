import { describe, expect, it } from 'vitest';
import { cancelledRunText, percentage, runFailureText, stripWhiteSpace } from './text';

describe('percentage', () => {
  it.each([
    [null, 0],
    [{ processed: 0, total: 0 }, 0],
    [{ processed: 5, total: 0 }, 0],
    [{ processed: 0, total: 10 }, 0],
    [{ processed: 1, total: 3 }, 33],
    [{ processed: 2, total: 3 }, 67],
    [{ processed: 1, total: 8 }, 13],
    [{ processed: 1, total: 200 }, 1],
    [{ processed: 199, total: 200 }, 100],
    [{ processed: 4, total: 4 }, 100],
    [{ processed: 5, total: 4 }, 100],
    [{ processed: 1_000_000, total: 3_000_000 }, 33],
  ])('%j is %d', (progress, expected) => {
    expect(percentage(progress)).toBe(expected);
  });
});

describe('run failure text', () => {
  it.each([
    ['Processing was cancelled.', cancelledRunText],
    ['PROCESSING WAS CANCELLED', cancelledRunText],
    ['the run was CanCelled by the user', cancelledRunText],
    ['Processing worker failed: disk full', 'Processing worker failed: disk full'],
    ['Processing was canceled.', 'Processing was canceled.'],
    ['', ''],
  ])('%j', (failure, expected) => {
    expect(runFailureText(failure)).toBe(expected);
  });

  it('turns a value that is no text into its ordinary string form', () => {
    expect(runFailureText(new Error('worker gone'))).toBe('Error: worker gone');
    expect(runFailureText(42)).toBe('42');
  });
});

describe('white space stripping', () => {
  it.each([
    ['  notes \n', 'notes'],
    ['\u0085\u3000notes\u2029', 'notes'],
    ['\t\u00a0 \u202f', ''],
    ['inner  space kept', 'inner  space kept'],
    // not White_Space, so it stays although JavaScript's own trim would drop it
    ['\ufeffnotes', '\ufeffnotes'],
  ])('%j', (text, expected) => {
    expect(stripWhiteSpace(text)).toBe(expected);
  });
});
