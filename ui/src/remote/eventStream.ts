// One incremental reader of the service's event streams for every task client. Events are
// separated by a blank line; a chunk border may fall anywhere, even inside a "\r\n" pair or a
// multi-byte character, so bytes are decoded as a stream and text is kept until its event ends.

export interface EventSplitter {
  /** Adds decoded text and answers the events it completed, in order. */
  push(text: string): string[];
  /** The text after the last separator, when the stream ended without one. */
  finish(): string | null;
}

export function createEventSplitter(): EventSplitter {
  let pending = '';
  return {
    push(text) {
      pending += text;
      // Normalise line ends only where a pair is complete: a lone "\r" at the end may be
      // followed by "\n" in the next chunk.
      const complete = pending.endsWith('\r') ? pending.slice(0, -1) : pending;
      const tail = pending.slice(complete.length);
      const normalised = complete.replace(/\r\n?/g, '\n');
      const parts = normalised.split('\n\n');
      pending = (parts.pop() ?? '') + tail;
      return parts.filter((part) => part.trim() !== '');
    },
    finish() {
      const rest = pending.replace(/\r\n?/g, '\n');
      pending = '';
      return rest.trim() === '' ? null : rest;
    },
  };
}

/** The payload of an event's first "data: " line (the chat's rule: the event must begin with it). */
export function eventData(event: string): string | null {
  if (!event.startsWith('data: ')) return null;
  const line = event.slice('data: '.length);
  const end = line.indexOf('\n');
  return end < 0 ? line : line.slice(0, end);
}

/**
 * Reads a body to its end, awaiting `onEvent` for each event in order. The reader is cancelled
 * at the end in every case, so an abandoned stream does not hold its connection.
 */
export async function readEventStream(body: ReadableStream<Uint8Array>, onEvent: (event: string) => Promise<void> | void, signal?: AbortSignal): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const splitter = createEventSplitter();
  const onAbort = () => void reader.cancel().catch(() => {});
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    for (;;) {
      if (signal?.aborted) throw abortError(signal);
      const { done, value } = await reader.read();
      if (done) break;
      for (const event of splitter.push(decoder.decode(value, { stream: true }))) await onEvent(event);
    }
    if (signal?.aborted) throw abortError(signal);
    const rest = splitter.push(decoder.decode());
    for (const event of rest) await onEvent(event);
    const last = splitter.finish();
    if (last !== null) await onEvent(last);
  } finally {
    signal?.removeEventListener('abort', onAbort);
    await reader.cancel().catch(() => {});
  }
}

function abortError(signal: AbortSignal): Error {
  const reason: unknown = signal.reason;
  if (reason instanceof Error) return reason;
  const error = new Error('aborted');
  error.name = 'AbortError';
  return error;
}
