import { afterEach, describe, expect, it, vi } from 'vitest';
import { bytesToBase64, installFakeShell } from '.';
import { getCachedMediaUrl, getMediaType, getMimeType, isMediaFile, resolveMediaUrl } from './mediaTypes';

describe('media types', () => {
  it.each([
    ['/v/a.JPG', 'image', 'image/jpeg'],
    ['/v/a.svg', 'image', 'image/svg+xml'],
    ['/v/a.heic', 'image', 'image/heic'],
    ['/v/a.m4a', 'audio', 'audio/mp4'],
    ['/v/a.mp3', 'audio', 'audio/mpeg'],
    ['/v/a.mov', 'video', 'video/quicktime'],
    ['/v/a.webm', 'video', 'video/webm'],
    ['/v/a.pdf', 'pdf', 'application/pdf'],
    ['/v/a.heif', null, 'application/octet-stream'],
    ['/v/a.md', null, 'application/octet-stream'],
    ['/v/folder.png/file', null, 'application/octet-stream'],
    ['/v/noext', null, 'application/octet-stream'],
  ])('%s is %s (%s)', (path, type, mime) => {
    expect(getMediaType(path)).toBe(type);
    expect(isMediaFile(path)).toBe(type !== null);
    expect(getMimeType(path.split('.').pop() ?? '')).toBe(mime);
  });

  it('getMimeType accepts an extension with its dot, in any case', () => {
    expect([getMimeType('.PNG'), getMimeType('png'), getMimeType('')]).toEqual(['image/png', 'image/png', 'application/octet-stream']);
  });
});

describe('resolveMediaUrl', () => {
  let shell: ReturnType<typeof installFakeShell> | null = null;
  afterEach(() => {
    shell?.restore();
    shell = null;
  });

  it.each([
    ['', ''],
    ['blob:quorvantis://app/1', 'blob:quorvantis://app/1'],
    ['https://example.org/a.png', 'https://example.org/a.png'],
    ['data:image/png;base64,AA==', 'data:image/png;base64,AA=='],
  ])('answers %j without reading anything', async (path, expected) => {
    shell = installFakeShell();
    await expect(resolveMediaUrl(path)).resolves.toBe(expected);
    expect(shell.requests).toEqual([]);
  });

  it('reads the file once, wraps it with its MIME type and caches the URL', async () => {
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    shell = installFakeShell({ services: { fs: { readFile: () => bytesToBase64(bytes) } } });
    const made = vi.spyOn(URL, 'createObjectURL');
    expect(getCachedMediaUrl('/v/pic.png')).toBeNull();
    const [first, second] = await Promise.all([resolveMediaUrl('/v/pic.png'), resolveMediaUrl('/v/pic.png')]);
    const third = await resolveMediaUrl('/v/pic.png');
    expect(first).toMatch(/^blob:/);
    expect([second, third, getCachedMediaUrl('/v/pic.png')]).toEqual([first, first, first]);
    expect(shell.requests).toHaveLength(1);
    const blob = made.mock.calls[0]![0] as Blob;
    expect(blob.type).toBe('image/png');
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(bytes);
  });

  it('answers the empty text and logs when the file cannot be read, and tries again next time', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    shell = installFakeShell({
      services: {
        fs: {
          readFile: () => {
            if (fail) throw 'No such file or directory';
            return bytesToBase64(new Uint8Array([1]));
          },
        },
      },
    });
    await expect(resolveMediaUrl('/v/gone.mp3')).resolves.toBe('');
    expect(error).toHaveBeenCalledWith('[MediaResolver] Failed to resolve:', '/v/gone.mp3', 'No such file or directory');
    fail = false;
    await expect(resolveMediaUrl('/v/gone.mp3')).resolves.toMatch(/^blob:/);
  });
});
