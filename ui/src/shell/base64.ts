// Base64 for the file service, which carries bytes as Base64 text. Media files of tens of MiB
// pass through here: the text is built as bytes and decoded once, since growing a string by
// character codes (and `btoa` outside the web view) takes seconds at that size, and
// `String.fromCharCode(...bytes)` over a whole file overflows the argument limit.

const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const encode_table = Uint8Array.from(alphabet, (ch) => ch.charCodeAt(0));
const pad = '='.charCodeAt(0);
const invalid = 255;
const decode_table = (() => {
  const table = new Uint8Array(256).fill(invalid);
  for (let idx = 0; idx < alphabet.length; idx++) table[alphabet.charCodeAt(idx)] = idx;
  return table;
})();
// Base64 text is ASCII, which UTF-8 decoders take on their fast path; a "latin1" decoder is
// windows-1252 and goes character by character, several times slower at these sizes.
const ascii = new TextDecoder();

export function bytesToBase64(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const whole = bytes.length - (bytes.length % 3);
  let at = 0;
  for (let idx = 0; idx < whole; idx += 3) {
    const n = (bytes[idx]! << 16) | (bytes[idx + 1]! << 8) | bytes[idx + 2]!;
    out[at++] = encode_table[n >> 18]!;
    out[at++] = encode_table[(n >> 12) & 63]!;
    out[at++] = encode_table[(n >> 6) & 63]!;
    out[at++] = encode_table[n & 63]!;
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const n = (bytes[whole]! << 16) | (rest === 2 ? bytes[whole + 1]! << 8 : 0);
    out[at++] = encode_table[n >> 18]!;
    out[at++] = encode_table[(n >> 12) & 63]!;
    out[at++] = rest === 2 ? encode_table[(n >> 6) & 63]! : pad;
    out[at] = pad;
  }
  return ascii.decode(out);
}

/** Throws on text that is not Base64 (the shell never sends such text). */
export function base64ToBytes(text: string): Uint8Array {
  const clean = text.replace(/[\t\n\f\r ]+/g, '');
  if (clean.length % 4 === 1) throw new SyntaxError('not Base64: its length is off by one');
  const padding = clean.endsWith('==') ? 2 : clean.endsWith('=') ? 1 : 0;
  const body = clean.length - padding;
  const bytes = new Uint8Array(Math.floor((body * 3) / 4));
  let at = 0;
  let acc = 0;
  let bits = 0;
  for (let idx = 0; idx < body; idx++) {
    const value = decode_table[clean.charCodeAt(idx) & 0xff]!;
    if (value === invalid || clean.charCodeAt(idx) > 0xff) throw new SyntaxError(`not Base64: character ${idx}`);
    acc = (acc << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes[at++] = (acc >> bits) & 0xff;
    }
  }
  return bytes;
}
