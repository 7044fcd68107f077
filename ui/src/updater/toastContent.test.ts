import { describe, expect, it } from 'vitest';
import { cutNotes, formatBytes, percentOf, toastViewOf } from './toastContent';
import type { UpdaterStatus } from './updaterStore';

describe('toastViewOf', () => {
  it.each<[UpdaterStatus, number | null, string]>([
    ['idle', null, 'hidden'],
    ['checking', null, 'hidden'],
    ['checking', 2, 'countdown'],
    ['downloading', 5, 'countdown'],
    ['downloading', null, 'downloading'],
    ['available', null, 'available'],
    ['ready', null, 'ready'],
    ['error', null, 'error'],
  ])('%s with countdown %s → %s', (status, retryCountdown, view) => {
    expect(toastViewOf({ status, retryCountdown })).toBe(view);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [25.5 * 1024 * 1024, '25.5 MB'],
    [1024 ** 3, '1.00 GB'],
    [2.345 * 1024 ** 3, '2.35 GB'],
  ])('%d → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('notes and percent', () => {
  it('cuts notes to 240 characters plus an ellipsis', () => {
    expect(cutNotes('a'.repeat(240))).toBe('a'.repeat(240));
    expect(cutNotes('é'.repeat(241))).toBe(`${'é'.repeat(240)}…`);
  });
  it.each([
    [0.004, 0],
    [0.505, 51],
    [1, 100],
    [1.2, 100],
  ])('%d → %d %%', (fraction, percent) => {
    expect(percentOf(fraction)).toBe(percent);
  });
});
