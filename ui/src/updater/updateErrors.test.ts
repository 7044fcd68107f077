import { describe, expect, it } from 'vitest';
import { classifyUpdateError } from './updateErrors';

describe('classifyUpdateError', () => {
  it.each([
    ["signature: the shell's verification text", 'package signature does not verify against the built-in key', 'signature', false],
    ['signature wins over a status code', 'HTTP 503 while fetching the minisign signature', 'signature', false],
    ['signature: untrusted comment', 'Untrusted comment missing', 'signature', false],
    ['signature: invalid update', 'Invalid update manifest', 'signature', false],
    ['disk: the system text', 'write failed: No space left on device', 'disk', false],
    ['disk: ENOSPC', 'ENOSPC', 'disk', false],
    ['disk wins over a status code', 'HTTP 507: disk full', 'disk', false],
    ['server: a separate status', 'HTTP 503', 'server', true],
    ['server: at the start', '404 not found', 'server', true],
    ['server: 599', 'status=599', 'server', true],
    ['not a server status: inside a longer number', 'read 15030 bytes', 'unknown', true],
    ['not a server status: out of range', 'HTTP 302', 'unknown', true],
    ['not a server status: 600', 'code 600', 'unknown', true],
    ["network: the shell's text", 'network error: Could not connect to server', 'network', true],
    ['network: timed out', 'Operation timed out', 'network', true],
    ['network: failed to fetch', 'TypeError: Failed to fetch', 'network', true],
    ['network: resolve', "Couldn't resolve host name", 'network', true],
    ['unknown: anything else', 'something odd', 'unknown', true],
  ])('%s', (_name, text, kind, retriable) => {
    expect(classifyUpdateError(text)).toMatchObject({ kind, retriable, message: text });
  });

  it('reads the message of an Error and the text of a record', () => {
    expect(classifyUpdateError(new Error('HTTP 500'))).toMatchObject({ kind: 'server', message: 'HTTP 500' });
    expect(classifyUpdateError({ code: 'ETIMEDOUT', detail: 'timeout' }).kind).toBe('network');
  });
});
