import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../shell';
import { editorWindowOptions, openEditorInNewWindow, uniqueWindowStamp } from './windowOpeners';

describe('editorWindowOptions', () => {
  it.each([
    ['the given title', '/v/notes/a b.md', 'Plan', 'Plan — QUORVANTIS'],
    ['the last path component', '/v/notes/研究 #1.md', undefined, '研究 #1.md — QUORVANTIS'],
    ['an empty title falls back to the name', '/v/x.md', '', 'x.md — QUORVANTIS'],
    ['"Document" when the path has no name', '/', undefined, 'Document — QUORVANTIS'],
  ])('titles with %s', (_name, path, title, expected) => {
    expect(editorWindowOptions(path, title, 5).title).toBe(expected);
  });

  it('names the file URI-encoded in the page address, with the fixed sizes', () => {
    expect(editorWindowOptions('/v/a&b?c=d #e.md', undefined, 1700000000000)).toEqual({
      label: 'editor-1700000000000',
      url: 'index.html?mode=editor&file=%2Fv%2Fa%26b%3Fc%3Dd%20%23e.md',
      title: 'a&b?c=d #e.md — QUORVANTIS',
      width: 1000,
      height: 750,
      minWidth: 600,
      minHeight: 400,
    });
  });
});

describe('uniqueWindowStamp', () => {
  it('never repeats within one millisecond or when the clock steps back', () => {
    const first = uniqueWindowStamp(2_000_000_000_000);
    expect(uniqueWindowStamp(2_000_000_000_000)).toBe(first + 1);
    expect(uniqueWindowStamp(1_000)).toBe(first + 2);
    expect(uniqueWindowStamp(2_000_000_000_100)).toBe(2_000_000_000_100);
  });
});

describe('openEditorInNewWindow', () => {
  let restore: (() => void) | null = null;
  afterEach(() => restore?.());

  it('opening the same file twice gives two windows with different labels', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const created: string[] = [];
    const shell = installFakeShell({
      services: {
        window: {
          create: ({ label }) => {
            created.push(label);
            return null;
          },
        },
      },
    });
    restore = shell.restore;
    await openEditorInNewWindow('/v/a.md');
    await openEditorInNewWindow('/v/a.md');
    expect(created).toHaveLength(2);
    expect(new Set(created).size).toBe(2);
  });

  it('a refused creation is logged and does not throw', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    restore = installFakeShell({}).restore;
    await openEditorInNewWindow('/v/a.md');
    expect(error).toHaveBeenCalledWith('[NewWindow] Editor window error:', 'window.create not allowed for window main');
  });
});
