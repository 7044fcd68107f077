import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64 } from './base64';

const bytes = (...values: number[]) => Uint8Array.from(values);

describe('Base64 of the file service', () => {
  it.each([
    ['nothing', bytes(), ''],
    ['one byte', bytes(0x66), 'Zg=='],
    ['two bytes', bytes(0x66, 0x6f), 'Zm8='],
    ['three bytes', bytes(0x66, 0x6f, 0x6f), 'Zm9v'],
    ['every high bit', bytes(0xff, 0xfe, 0xfd, 0x00), '//79AA=='],
  ])('writes and reads back %s', (_name, input, text) => {
    expect(bytesToBase64(input)).toBe(text);
    expect(base64ToBytes(text)).toEqual(input);
  });

  it('agrees with the platform on every byte value and length', () => {
    const all = Uint8Array.from({ length: 1000 }, (_, idx) => (idx * 7919) & 0xff);
    for (const length of [0, 1, 2, 3, 255, 256, 257, 1000]) {
      const part = all.subarray(0, length);
      const text = Buffer.from(part).toString('base64');
      expect(bytesToBase64(part)).toBe(text);
      expect(base64ToBytes(text)).toEqual(part);
    }
  });

  it.each([
    ['a stray character', 'Zm9v!'],
    ['a length off by one', 'Zm9vY'],
    ['a character beyond Latin-1', 'Zm9\u0100'],
  ])('refuses %s', (_name, text) => expect(() => base64ToBytes(text)).toThrow(SyntaxError));
});
