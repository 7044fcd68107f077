// The remote model's reading of a conversational query: the service's `/chat` route in its fast
// mode answers, as streamed text, one JSON object of retrieval slots. The text may arrive split
// over many frames and wrapped in a code fence, so it is gathered whole before it is parsed.

import { baseUrlFor, eventData, readEventStream, readErrorBody, remoteHeaders, textField, type RemoteSettings } from '../remote';
import type { Modality } from './searchPlan';

export type RetrievalAgentErrorCode = 'settings_missing' | 'backend_rejected' | 'sse_parse_failed' | 'transport_failed';

export class RetrievalAgentError extends Error {
  readonly code: RetrievalAgentErrorCode;
  /** The service's own code, when it gave one. */
  readonly serviceCode: string | null;

  constructor(code: RetrievalAgentErrorCode, message: string, serviceCode: string | null = null) {
    super(message);
    this.name = 'RetrievalAgentError';
    this.code = code;
    this.serviceCode = serviceCode;
  }
}

export interface QuerySlots {
  readonly domain: string | null;
  readonly project: string | null;
  readonly time_phrase: string | null;
  readonly modality: Modality | null;
  readonly artifact_type: 'crystal' | 'all' | null;
  readonly status: 'archived' | null;
  readonly verified: 'unverified' | 'verified' | null;
}

export interface SlotPorts {
  readonly fetch: (input: string, init?: RequestInit) => Promise<Response>;
  readonly log: (line: string, detail: unknown) => void;
}

export const max_slot_attempts = 2;

export function slotPrompt(sentence: string): string {
  return [
    '你是一个检索意图解析器。只输出一个 JSON 对象，不要任何解释，不要代码块。无法确定的字段填 null。',
    '字段：',
    '- domain：用户自己对主题的说法；',
    '- project：用户说出的项目名；',
    '- time_phrase：用户原样说出的时间表达，不要换算成日期；',
    '- modality：用户在找媒体时为 "image"、"audio"、"video" 或 "document"；',
    '- artifact_type："crystal" 或 "all"；',
    '- status："archived"；',
    '- verified："unverified" 或 "verified"。',
    '用户的话：',
    sentence,
  ].join('\n');
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | null {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : null;
}

function words(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

/** The slots of a parsed object; a field of the wrong type or value counts as unfilled. */
export function readSlots(value: Record<string, unknown>): QuerySlots {
  return {
    domain: words(value.domain),
    project: words(value.project),
    time_phrase: words(value.time_phrase),
    modality: oneOf(value.modality, ['image', 'audio', 'video', 'document'] as const),
    artifact_type: oneOf(value.artifact_type, ['crystal', 'all'] as const),
    status: oneOf(value.status, ['archived'] as const),
    verified: oneOf(value.verified, ['unverified', 'verified'] as const),
  };
}

/** The slot object inside the model's text: inside a code fence when there is one, first "{" to last "}". */
export function slotObjectOf(text: string): Record<string, unknown> | null {
  const fenced = /```(?:[A-Za-z]+)?\s*\n?([\s\S]*?)```/.exec(text);
  const inner = fenced ? fenced[1]! : text;
  const start = inner.indexOf('{');
  const end = inner.lastIndexOf('}');
  if (start < 0 || end < start) return null;
  try {
    const parsed: unknown = JSON.parse(inner.slice(start, end + 1));
    return isRecord(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

async function readSlotText(body: ReadableStream<Uint8Array>): Promise<{ text: string; damaged: boolean }> {
  let text = '';
  let damaged = false;
  await readEventStream(body, (event) => {
    for (const line of event.split('\n')) {
      const data = eventData(line);
      if (data === null || data.trim() === '[DONE]') continue;
      let frame: unknown;
      try {
        frame = JSON.parse(data);
      } catch {
        damaged = true;
        continue;
      }
      if (!isRecord(frame)) continue;
      if (frame.type === 'text' && typeof frame.content === 'string') text += frame.content;
      if (frame.type === 'error') {
        const code = typeof frame.code === 'string' ? frame.code : null;
        const message = typeof frame.message === 'string' && frame.message !== '' ? frame.message : `RA backend SSE error: ${code ?? 'unknown'}`;
        throw new RetrievalAgentError('backend_rejected', message, code);
      }
    }
  });
  return { text, damaged };
}

async function extractOnce(ports: SlotPorts, settings: RemoteSettings, sentence: string, billingEventId: string): Promise<QuerySlots> {
  let response: Response;
  try {
    response = await ports.fetch(`${baseUrlFor(settings, 'strip_all')}/chat`, {
      method: 'POST',
      headers: remoteHeaders(settings, { json: true }),
      body: JSON.stringify({ message: slotPrompt(sentence), mode: 'velocity', billing_event_id: billingEventId }),
    });
  } catch (error) {
    throw new RetrievalAgentError('transport_failed', error instanceof Error ? error.message : String(error));
  }
  if (!response.ok) {
    const body = await readErrorBody(response);
    throw new RetrievalAgentError('backend_rejected', `RA /chat rejected with HTTP ${response.status}`, textField(body, 'code'));
  }
  if (response.body === null) throw new RetrievalAgentError('sse_parse_failed', 'RA /chat response has no SSE body');
  let read: { text: string; damaged: boolean };
  try {
    read = await readSlotText(response.body);
  } catch (error) {
    if (error instanceof RetrievalAgentError) throw error;
    throw new RetrievalAgentError('transport_failed', error instanceof Error ? error.message : String(error));
  }
  const object = read.damaged ? null : slotObjectOf(read.text);
  if (object === null) throw new RetrievalAgentError('sse_parse_failed', `RA SSE did not contain valid slot JSON (${read.text.slice(0, 80)})`);
  return readSlots(object);
}

/**
 * The model's slots for `sentence`. A broken connection or an unreadable answer is asked once
 * more; a refusal is final. The last failure is logged and thrown.
 */
export async function extractSlots(ports: SlotPorts, settings: RemoteSettings, sentence: string, billingEventId: string): Promise<QuerySlots> {
  let failure: RetrievalAgentError;
  if (!settings.apiKey?.trim() || !settings.serverUrl?.trim()) {
    failure = new RetrievalAgentError('settings_missing', 'RA model settings are incomplete');
  } else {
    for (let attempt = 1; ; attempt++) {
      try {
        return await extractOnce(ports, settings, sentence, billingEventId);
      } catch (error) {
        failure = error instanceof RetrievalAgentError ? error : new RetrievalAgentError('transport_failed', String(error));
        const retried = failure.code === 'transport_failed' || failure.code === 'sse_parse_failed';
        if (!retried || attempt >= max_slot_attempts) break;
      }
    }
  }
  ports.log('[RetrievalAgent] slot extraction failed:', `${failure.code}: ${failure.message}`);
  throw failure;
}
