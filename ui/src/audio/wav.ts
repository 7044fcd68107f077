// Segment audio for Minutes: 16 kHz mono 16-bit PCM WAV. The recorder resamples each segment on its own
// and the archiver joins written segments, so both sides of the format live here.

export const target_rate = 16000;
export const wav_header_bytes = 44;

/** Linear interpolation without a filter; ratio = capture rate ÷ 16000, output floor(n ÷ ratio) samples. */
export function resampleTo16k(input: Float32Array, captureRate: number): Float32Array {
  if (captureRate === target_rate) return input;
  const ratio = captureRate / target_rate;
  const n = input.length;
  const out = new Float32Array(Math.floor(n / ratio));
  for (let i = 0; i < out.length; i++) {
    const pos = i * ratio;
    const k = Math.floor(pos);
    const f = pos - k;
    out[i] = input[k]! * (1 - f) + input[Math.min(k + 1, n - 1)]! * f;
  }
  return out;
}

function writeHeader(view: DataView, rate: number, dataBytes: number): void {
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
  };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, dataBytes, true);
}

/** Float samples clamped to [−1, 1], negative scaled by 32768 and the rest by 32767, fraction cut off. */
export function encodeWav16k(samples: Float32Array): Uint8Array {
  const bytes = new Uint8Array(wav_header_bytes + samples.length * 2);
  const view = new DataView(bytes.buffer);
  writeHeader(view, target_rate, samples.length * 2);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]!));
    view.setInt16(wav_header_bytes + i * 2, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  }
  return bytes;
}

export class BadSegmentError extends Error {
  constructor() {
    super('minutes.err_bad_segment');
  }
}

function ascii4(bytes: Uint8Array, offset: number): string {
  return String.fromCharCode(...bytes.subarray(offset, offset + 4));
}

/**
 * Joins whole segment files into one WAV. Every file must be mono 16-bit integer PCM at the first file's
 * rate; a short or foreign file is refused rather than merged into noise.
 */
export function joinSegments(files: readonly Uint8Array[]): Uint8Array {
  if (files.length === 0) throw new Error('minutes.err_empty_session');
  let rate = 0;
  const parts: Uint8Array[] = [];
  for (const file of files) {
    if (file.length < wav_header_bytes) throw new BadSegmentError();
    const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
    const ok =
      ascii4(file, 0) === 'RIFF' &&
      ascii4(file, 8) === 'WAVE' &&
      view.getUint16(20, true) === 1 &&
      view.getUint16(22, true) === 1 &&
      view.getUint16(34, true) === 16;
    if (!ok) throw new BadSegmentError();
    const fileRate = view.getUint32(24, true);
    if (parts.length === 0) rate = fileRate;
    else if (fileRate !== rate) throw new BadSegmentError();
    const length = Math.min(view.getUint32(40, true), file.length - wav_header_bytes);
    parts.push(file.subarray(wav_header_bytes, wav_header_bytes + length));
  }
  const dataBytes = parts.reduce((sum, part) => sum + part.length, 0);
  const out = new Uint8Array(wav_header_bytes + dataBytes);
  writeHeader(new DataView(out.buffer), rate, dataBytes);
  let offset = wav_header_bytes;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}
