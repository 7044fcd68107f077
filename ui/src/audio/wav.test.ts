import { describe, expect, it } from 'vitest';
import { encodeWav16k, joinSegments, resampleTo16k } from './wav';

function header(bytes: Uint8Array) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const ascii = (o: number) => String.fromCharCode(...bytes.subarray(o, o + 4));
  return {
    riff: ascii(0),
    riffSize: view.getUint32(4, true),
    wave: ascii(8),
    format: view.getUint16(20, true),
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    byteRate: view.getUint32(28, true),
    align: view.getUint16(32, true),
    bits: view.getUint16(34, true),
    data: ascii(36),
    dataBytes: view.getUint32(40, true),
  };
}

const samplesOf = (bytes: Uint8Array) => Array.from(new Int16Array(bytes.slice(44).buffer));

describe('resampling to 16 kHz', () => {
  it.each([
    { rate: 48000, n: 1_440_000, out: 480_000 },
    { rate: 44100, n: 1_323_000, out: 480_000 },
    { rate: 16000, n: 100, out: 100 },
    { rate: 48000, n: 2, out: 0 },
  ])('$rate Hz × $n samples → $out', ({ rate, n, out }) => {
    expect(resampleTo16k(new Float32Array(n), rate)).toHaveLength(out);
  });

  it('interpolates between neighbours and holds the last sample at the end', () => {
    // ratio 1.5: positions 0, 1.5, 3 → x0, midway x1..x2, x3
    const out = resampleTo16k(Float32Array.from([0, 0.2, 0.4, 0.6, 0.8]), 24000);
    expect(Array.from(out).map((v) => Number(v.toFixed(4)))).toEqual([0, 0.3, 0.6]);
    // Below 16 kHz the last positions fall past the final sample, which is then repeated.
    expect(Array.from(resampleTo16k(Float32Array.from([0, 1]), 8000))).toEqual([0, 0.5, 1, 1]);
  });
});

describe('segment WAV encoding', () => {
  it('writes a full 48 kHz segment as 960044 bytes with a 16 kHz mono 16-bit header', () => {
    const bytes = encodeWav16k(resampleTo16k(new Float32Array(1_440_000), 48000));
    expect(bytes.length).toBe(960_044);
    expect(header(bytes)).toEqual({
      riff: 'RIFF',
      riffSize: 960_036,
      wave: 'WAVE',
      format: 1,
      channels: 1,
      rate: 16000,
      byteRate: 32000,
      align: 2,
      bits: 16,
      data: 'data',
      dataBytes: 960_000,
    });
  });

  it.each([
    { s: 1, v: 32767 },
    { s: -1, v: -32768 },
    { s: 2, v: 32767 },
    { s: -3, v: -32768 },
    { s: 0.5, v: 16383 },
    { s: -0.5, v: -16384 },
    { s: -0.00001, v: 0 },
  ])('sample $s is stored as $v', ({ s, v }) => {
    expect(samplesOf(encodeWav16k(Float32Array.from([s])))).toEqual([v]);
  });
});

describe('joining segments', () => {
  const seg = (values: number[]) => encodeWav16k(Float32Array.from(values));
  const patched = (bytes: Uint8Array, offset: number, value: number, width: 16 | 32) => {
    const copy = bytes.slice();
    const view = new DataView(copy.buffer);
    if (width === 16) view.setUint16(offset, value, true);
    else view.setUint32(offset, value, true);
    return copy;
  };

  it('concatenates the data of each segment in order under one fresh header', () => {
    const joined = joinSegments([seg([0.5, -0.5]), seg([1])]);
    expect(header(joined).dataBytes).toBe(6);
    expect(header(joined).rate).toBe(16000);
    expect(samplesOf(joined)).toEqual([16383, -16384, 32767]);
  });

  it('takes no more than the bytes present when the length field overstates them', () => {
    const joined = joinSegments([patched(seg([1, 1]), 40, 1000, 32)]);
    expect(header(joined).dataBytes).toBe(4);
  });

  it.each([
    { name: 'a short file', files: () => [new Uint8Array(43)] },
    { name: 'two channels', files: () => [patched(seg([0]), 22, 2, 16)] },
    { name: 'float format', files: () => [patched(seg([0]), 20, 3, 16)] },
    { name: '24-bit samples', files: () => [patched(seg([0]), 34, 24, 16)] },
    { name: 'a second rate', files: () => [seg([0]), patched(seg([0]), 24, 48000, 32)] },
    { name: 'no RIFF mark', files: () => [new TextEncoder().encode('X'.repeat(44))] },
  ])('refuses $name', ({ files }) => {
    expect(() => joinSegments(files())).toThrow('minutes.err_bad_segment');
  });

  it('refuses an empty list', () => {
    expect(() => joinSegments([])).toThrow('minutes.err_empty_session');
  });
});
