import { describe, expect, it } from 'vitest';
import { createEventSplitter, eventData, readEventStream } from './eventStream';

const stream_text =
  'data: {"seq":1,"type":"text","content":"Hé"}\r\n\r\ndata: {"seq":2,"type":"text","content":"llo"}\n\n: comment\n\ndata: {"seq":3,"type":"done"}';
const expected_events = [
  'data: {"seq":1,"type":"text","content":"Hé"}',
  'data: {"seq":2,"type":"text","content":"llo"}',
  ': comment',
  'data: {"seq":3,"type":"done"}',
];

function bodyOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
}

async function eventsOf(chunks: Uint8Array[]): Promise<string[]> {
  const events: string[] = [];
  await readEventStream(bodyOf(chunks), (event) => {
    events.push(event);
  });
  return events;
}

describe('readEventStream', () => {
  const bytes = new TextEncoder().encode(stream_text);
  // Every border, including inside "\r\n\r\n", inside "\n\n" and inside the two bytes of "é".
  it.each(Array.from({ length: bytes.length - 1 }, (_, index) => index + 1))('gives the same events when a chunk ends after byte %i', async (border) => {
    expect(await eventsOf([bytes.slice(0, border), bytes.slice(border)])).toEqual(expected_events);
  });

  it('gives the same events when every byte arrives alone', async () => {
    expect(await eventsOf(Array.from(bytes, (byte) => Uint8Array.of(byte)))).toEqual(expected_events);
  });

  it('cancels the reader at the end, also when a handler fails', async () => {
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        controller.enqueue(new TextEncoder().encode('data: {}\n\n'));
      },
      cancel() {
        cancelled = true;
      },
    });
    await expect(
      readEventStream(body, () => {
        throw new Error('handler broke');
      }),
    ).rejects.toThrow('handler broke');
    expect(cancelled).toBe(true);
  });
});

describe('createEventSplitter', () => {
  it('keeps a lone carriage return until the next chunk shows whether a pair follows', () => {
    const splitter = createEventSplitter();
    expect(splitter.push('data: a\r\n\r')).toEqual([]);
    expect(splitter.push('\ndata: b')).toEqual(['data: a']);
    expect(splitter.finish()).toBe('data: b');
  });
});

describe('eventData', () => {
  it.each([
    ['a data line', 'data: {"a":1}', '{"a":1}'],
    ['the first line only', 'data: {"a":1}\nid: 4', '{"a":1}'],
    ['no space after the colon', 'data:{"a":1}', null],
    ['another field first', 'id: 4\ndata: {"a":1}', null],
  ])('%s', (_name, event, expected) => {
    expect(eventData(event)).toBe(expected);
  });
});
