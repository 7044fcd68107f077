// The director's streamed request: one POST whose answer is an event stream of JSON frames. The
// body is read as UTF-8 text and cut into events and lines wherever the chunks fall; empty lines
// and ":" comments are skipped, "data: [DONE]" and a "done" frame end the stream, an "error"
// frame ends it with its message. An abort ends it silently.

import { baseUrlFor, createEventSplitter, remoteHeaders, type RemoteSettings } from '../../remote';

export interface PrismFrame {
  readonly type?: string;
  readonly [field: string]: unknown;
}

export interface PrismStreamOptions {
  readonly settings: RemoteSettings;
  readonly endpoint: string;
  readonly body: unknown;
  onFrame(frame: PrismFrame): void;
  /** `fromFrame` is true when an "error" frame (already handled as a frame) ended the stream. */
  onError(message: string, fromFrame: boolean): void;
  onDone(): void;
  readonly fetch?: typeof fetch;
}

export interface PrismStreamHandle {
  abort(): void;
}

type LineOutcome = 'go' | 'done' | { error: string };

function readLine(line: string, onFrame: (frame: PrismFrame) => void): LineOutcome {
  if (line === '' || line.startsWith(':') || !line.startsWith('data: ')) return 'go';
  const data = line.slice('data: '.length);
  if (data.trim() === '[DONE]') return 'done';
  let frame: unknown;
  try {
    frame = JSON.parse(data);
  } catch {
    return 'go';
  }
  if (typeof frame !== 'object' || frame === null || Array.isArray(frame)) return 'go';
  const record = frame as PrismFrame;
  onFrame(record);
  if (record.type === 'done') return 'done';
  if (record.type === 'error') return { error: typeof record.message === 'string' ? record.message : String(record.message ?? '') };
  return 'go';
}

async function failureText(response: Response): Promise<string> {
  const head = `Server returned ${response.status}: ${response.statusText}`;
  const text = await response.text().catch(() => '');
  return text ? `${head} — ${text.slice(0, 200)}` : head;
}

export function connectPrismSSE(options: PrismStreamOptions): PrismStreamHandle {
  const controller = new AbortController();
  const run = async () => {
    const response = await (options.fetch ?? fetch)(`${baseUrlFor(options.settings, 'strip_all')}${options.endpoint}`, {
      method: 'POST',
      headers: remoteHeaders(options.settings, { json: true }),
      body: JSON.stringify(options.body),
      signal: controller.signal,
    });
    if (!response.ok) return options.onError(await failureText(response), false);
    if (!response.body) return options.onError('No response body', false);
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const splitter = createEventSplitter();
    const handle = (events: readonly string[]): LineOutcome => {
      for (const event of events) {
        for (const line of event.split('\n')) {
          const outcome = readLine(line, options.onFrame);
          if (outcome !== 'go') return outcome;
        }
      }
      return 'go';
    };
    try {
      for (;;) {
        const { done, value } = await reader.read();
        const outcome = done
          ? handle([...splitter.push(decoder.decode()), ...[splitter.finish()].filter((rest): rest is string => rest !== null)])
          : handle(splitter.push(decoder.decode(value, { stream: true })));
        if (outcome === 'done' || (done && outcome === 'go')) return options.onDone();
        if (outcome !== 'go') return options.onError(outcome.error, true);
      }
    } finally {
      void reader.cancel().catch(() => undefined);
    }
  };
  run().catch((err: unknown) => {
    if (controller.signal.aborted || (err instanceof Error && err.name === 'AbortError')) return;
    options.onError(err instanceof Error && err.message ? err.message : 'Connection failed', false);
  });
  return { abort: () => controller.abort() };
}
