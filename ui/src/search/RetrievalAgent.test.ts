import { describe, expect, it } from 'vitest';
import { TEST_KEY } from '../../../tests/support/fake-remote/server.mjs';
import { useFakeRemote } from '../chat/testing';
import type { RecallRequestRecord } from '../shell';
import { createRetrievalAgent } from './RetrievalAgent';
import { RetrievalAgentError } from './slotExtraction';

const now = new Date(2026, 2, 5, 10, 0, 0);
const settings = { serverUrl: 'http://remote.test/', apiKey: 'k' };

/** An event-stream body delivered in the given chunks, borders wherever the test puts them. */
function streamed(chunks: readonly string[]): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(encoder.encode(chunk));
      controller.close();
    },
  });
  return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
}

const frame = (value: unknown) => `data: ${JSON.stringify(value)}\n\n`;
const textFrames = (...parts: string[]) => parts.map((content) => frame({ type: 'text', content })).join('');

type Answer = () => Response | Promise<Response>;

function harness(answers: Answer[]) {
  const requests: Array<{ url: string; init: RequestInit }> = [];
  const logged: string[] = [];
  const recalled: Array<[RecallRequestRecord, string, unknown]> = [];
  const agent = createRetrievalAgent({
    fetch: async (url, init) => {
      requests.push({ url, init: init ?? {} });
      const answer = answers.shift();
      if (!answer) throw new Error('no answer left');
      return answer();
    },
    log: (line, detail) => logged.push(`${line} ${String(detail)}`),
    recall: {
      recall: async (request, vaultPath, given) => {
        recalled.push([request, vaultPath, given]);
        return { groups: [] };
      },
    },
  });
  return { agent, requests, logged, recalled };
}

describe('the conversational plan by the rules (no settings)', () => {
  it.each([
    {
      query: '关于量子计算的结晶',
      plan: { intent: 'semantic', filters: { domain_raw: '量子计算', artifact_type: 'crystal' }, reason: '找关于「量子计算」的结晶' },
    },
    {
      query: '星河项目 last 3 days, still unverified',
      plan: {
        filters: {
          project_raw: '星河',
          confidence_band: { max: 0.65 },
          time_range: { from: new Date(2026, 2, 3).toISOString(), to: new Date(2026, 2, 5, 23, 59, 59, 999).toISOString(), label: 'last 3 days' },
        },
        reason: '找last 3 days、「星河」项目、还没验证的内容',
      },
    },
    { query: 'verified notes about garden design', plan: { filters: { domain_raw: 'garden design', confidence_band: { min: 0.8 } } } },
    { query: '所有文件里已归档的', plan: { filters: { artifact_type: 'all', status_raw: 'archived' }, reason: '找已归档的内容' } },
    { query: '技术方面的想法', plan: { filters: { domain_raw: '技术' } } },
    { query: '这个项目的进展', plan: { filters: {} } },
    { query: 'report.pdf', plan: { intent: 'modal_semantic', modality_hint: 'document', profiles: ['search_documents'], reason: '找文档的内容' } },
    { query: 'kyoto', plan: { intent: 'semantic', profiles: ['default_search'], filters: {}, reason: '找和「kyoto」相关的内容' } },
    { query: '#travel last month', plan: { intent: 'tag', tag: 'travel last month' } },
  ])('$query', async ({ query, plan }) => {
    const h = harness([]);
    const compiled = await h.agent.compile(query, { now });
    expect(compiled).toMatchObject({ query, compiled_by: 'rules', ...plan });
    if (plan.filters) expect(compiled.filters).toEqual(plan.filters);
    expect(h.requests).toEqual([]);
  });

  it('the same file name is a navigation query in search mode', () => {
    expect(harness([]).agent.compile('report.pdf', { mode: 'search' })).toMatchObject({ intent: 'navigation', navigation_query: 'report.pdf' });
  });
});

describe("the model's slots", () => {
  it('reads slot JSON split over frames and chunk borders, fenced, into the plan', async () => {
    const body = textFrames('```json\n{"time_phrase": "近三天", "modality": "im', 'age", "domain": "港口", "verified": "verified", "project": 7}\n```');
    const cut = [body.slice(0, 17), body.slice(17, 60), body.slice(60), 'data: [DONE]\n\n'];
    const h = harness([() => streamed(cut)]);
    const plan = await h.agent.compile('最近三天港口的截图', { settings, now, billingEventId: 'chat_0123' });
    expect(plan).toMatchObject({
      compiled_by: 'rules+model',
      intent: 'modal_semantic',
      modality_hint: 'image',
      profiles: ['search_images'],
      reason: '找近三天、关于「港口」、图片、已验证的内容',
    });
    expect(plan.filters).toEqual({
      time_range: { from: new Date(2026, 2, 3).toISOString(), to: new Date(2026, 2, 5, 23, 59, 59, 999).toISOString(), label: '近三天' },
      domain_raw: '港口',
      confidence_band: { min: 0.8 },
    });
    expect(h.requests).toHaveLength(1);
    const { url, init } = h.requests[0]!;
    expect(url).toBe('http://remote.test/chat');
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer k');
    const sent = JSON.parse(String(init.body));
    expect(sent).toMatchObject({ mode: 'velocity', billing_event_id: 'chat_0123' });
    expect(sent.message).toMatch(/JSON[\s\S]*time_phrase[\s\S]*最近三天港口的截图$/);
  });

  it('a tag query keeps its intent whatever modality the model names', async () => {
    const h = harness([() => streamed([textFrames('{"modality": "video", "status": "archived"}')])]);
    expect(await h.agent.compile('#harbour', { settings, now })).toMatchObject({
      intent: 'tag',
      profiles: ['default_search'],
      filters: { status_raw: 'archived' },
    });
  });

  const failing = (status: number, body: unknown) => () => new Response(JSON.stringify(body), { status });
  const broken = () => Promise.reject(new TypeError('Failed to fetch'));
  const parsed = () => streamed([textFrames('{"domain": "港口"}')]);
  it.each([
    {
      name: 'no key',
      given: { serverUrl: 'http://remote.test' },
      answers: [],
      code: 'settings_missing',
      message: 'RA model settings are incomplete',
      calls: 0,
    },
    {
      name: 'no server address',
      given: { serverUrl: '', apiKey: 'k' },
      answers: [],
      code: 'settings_missing',
      message: 'RA model settings are incomplete',
      calls: 0,
    },
    {
      name: 'a refusal is not asked again',
      answers: [failing(503, { code: 'UPSTREAM_DOWN', message: 'down' }), parsed],
      code: 'backend_rejected',
      message: 'RA /chat rejected with HTTP 503',
      serviceCode: 'UPSTREAM_DOWN',
      calls: 1,
    },
    {
      name: 'an error frame is a refusal',
      answers: [() => streamed([frame({ type: 'error', code: 'QUOTA', message: 'quota used up' })]), parsed],
      code: 'backend_rejected',
      message: 'quota used up',
      serviceCode: 'QUOTA',
      calls: 1,
    },
    {
      name: 'an error frame without a message names its code',
      answers: [() => streamed([frame({ type: 'error' })])],
      code: 'backend_rejected',
      message: 'RA backend SSE error: unknown',
      calls: 1,
    },
    {
      name: 'text without an object, twice',
      answers: [() => streamed([textFrames('I cannot help with that.')]), () => streamed([textFrames('still no object')])],
      code: 'sse_parse_failed',
      message: 'RA SSE did not contain valid slot JSON (still no object)',
      calls: 2,
    },
    {
      name: 'a damaged data line spoils the stream',
      answers: [() => streamed([textFrames('{"domain": "x"}'), 'data: {not json\n\n']), () => streamed(['data: oops\n\n'])],
      code: 'sse_parse_failed',
      message: 'RA SSE did not contain valid slot JSON ()',
      calls: 2,
    },
    {
      name: 'an answer without a body',
      answers: [() => new Response(null), () => new Response(null)],
      code: 'sse_parse_failed',
      message: 'RA /chat response has no SSE body',
      calls: 2,
    },
    { name: 'the network fails twice', answers: [broken, broken], code: 'transport_failed', message: 'Failed to fetch', calls: 2 },
  ])('$name', async ({ given, answers, code, message, serviceCode, calls }) => {
    const h = harness([...answers]);
    const failure = await h.agent.compile('港口的想法', { settings: given ?? settings, now }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(RetrievalAgentError);
    expect(failure).toMatchObject({ code, message, serviceCode: serviceCode ?? null });
    expect(h.requests).toHaveLength(calls);
    expect(h.logged).toEqual([`[RetrievalAgent] slot extraction failed: ${code}: ${message}`]);
  });

  it.each([
    ['a broken connection', broken],
    ['an unreadable answer', () => streamed([textFrames('{"domain": ')])],
  ])('%s is asked once more', async (_name, first) => {
    const h = harness([first, parsed]);
    expect(await h.agent.compile('港口的想法', { settings, now })).toMatchObject({ compiled_by: 'rules+model', filters: { domain_raw: '港口' } });
    expect(h.requests).toHaveLength(2);
    expect(h.logged).toEqual([]);
  });
});

describe('slots from the fake service', () => {
  const remote = useFakeRemote();
  const queue = (answers: unknown[]) => fetch(`${remote.base}/__fake/retrieval-slots`, { method: 'POST', body: JSON.stringify({ answers }) });
  const agent = () => createRetrievalAgent({ fetch: (url, init) => fetch(url, init), log: () => undefined, recall: { recall: async () => ({ groups: [] }) } });

  it('reads the slots it streams in split frames', async () => {
    await queue([{ slots: { time_phrase: 'past 2 weeks', project: '星河', status: 'archived' } }]);
    const plan = await agent().compile('星河 archive from the past 2 weeks', { settings: { serverUrl: remote.base, apiKey: TEST_KEY }, now });
    expect(plan).toMatchObject({ compiled_by: 'rules+model', reason: '找past 2 weeks、「星河」项目、已归档的内容' });
    expect(plan.filters).toMatchObject({
      project_raw: '星河',
      status_raw: 'archived',
      time_range: { from: new Date(2026, 1, 20).toISOString(), label: 'past 2 weeks' },
    });
  });

  it('asks again after an unreadable answer, and fails after a second', async () => {
    await queue([{ raw: 'Sure! Here you go:' }, { raw: '{"domain": "港口"' }]);
    const failure = await agent()
      .compile('港口', { settings: { serverUrl: remote.base, apiKey: TEST_KEY }, now })
      .catch((error: unknown) => error);
    expect(failure).toMatchObject({ code: 'sse_parse_failed', message: 'RA SSE did not contain valid slot JSON ({"domain": "港口")' });
  });
});

describe('recall with a plan', () => {
  it('recalls 50 hits with the plan’s words and profiles and hands the settings to the recall client', async () => {
    const h = harness([]);
    const plan = h.agent.compile('harbour photos', { mode: 'search' });
    await h.agent.retrieve(plan, settings, '/v');
    expect(h.recalled).toEqual([[{ protocol_version: 'cfp/0.1', query: 'harbour photos', profiles: ['search_images'], limit: 50 }, '/v', settings]]);
  });

  it("the assistant's recall keeps the tool's protocol and limit", async () => {
    const h = harness([]);
    const plan = h.agent.compile('meeting recordings', { mode: 'search', profiles: ['default_search'] });
    const sent: unknown[] = [];
    await h.agent.retrieveForAi(plan, { protocol_version: 'cfp/0.1', query: 'ignored', profiles: ['default_search'], limit: 3 }, async (request) =>
      sent.push(request),
    );
    expect(sent).toEqual([{ protocol_version: 'cfp/0.1', query: 'meeting recordings', profiles: ['search_audio'], limit: 3 }]);
  });
});
