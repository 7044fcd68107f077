// Transport identifiers: the ids that travel between windows and the settings runtime (stream,
// client, device, vault). They are checked so that a secret can never ride along as an id.

const secret_words = /(api[_-]?key|credential|secret|license|bearer|password|access[_-]?token|refresh[_-]?token)/i;
const transport_pattern = /^[A-Za-z0-9](?:[A-Za-z0-9._:-]{0,126}[A-Za-z0-9])?$/;

/** A wire id that cannot carry a secret by accident. */
export function isSettingsTransportIdentifier(text: unknown): text is string {
  if (typeof text !== 'string' || text !== text.trim() || !transport_pattern.test(text)) return false;
  if (secret_words.test(text)) return false;
  if (/^(sk|rk|pk)-[A-Za-z0-9_-]{8,}$/.test(text)) return false;
  if (/^[A-Za-z0-9_-]{12,}\.[A-Za-z0-9_-]{12,}\.[A-Za-z0-9_-]{8,}$/.test(text)) return false;
  return true;
}
