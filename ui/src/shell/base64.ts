// Base64 for the file service, which carries bytes as Base64 text. Works in chunks because
// `String.fromCharCode(...bytes)` over a whole media file overflows the argument limit.

const chunk_bytes = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let offset = 0; offset < bytes.length; offset += chunk_bytes) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + chunk_bytes));
  }
  return btoa(binary);
}

/** Throws on text that is not Base64 (the shell never sends such text). */
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let idx = 0; idx < binary.length; idx++) bytes[idx] = binary.charCodeAt(idx);
  return bytes;
}
