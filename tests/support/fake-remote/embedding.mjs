// The fake service's embedding routes: deterministic vectors that behave like embeddings where
// tests need them to (a text and a query sharing words are close; unrelated texts are not),
// chunked answers for paged PDFs, audio and video, the whitelist with its caps, and rules that
// refuse a text holding a given phrase with a given status.
//
// Text vectors are a hashed bag of words: the front matter is stripped, the text lower-cased and
// cut into words of letters and digits, each CJK character a word of its own; each word's FNV-1a
// hash picks one of 256 buckets and a sign, and the sum is scaled to unit length. Binary content
// gets a vector spread from the SHA-256 of its bytes (and the chunk's number), so equal bytes give
// equal vectors and nothing else does.

import { createHash } from 'node:crypto';

export const EMBEDDING_DIMENSION = 256;
export const EMBEDDING_MODEL_ID = 'fake-embed-256';

/** The routes whose answers tests can queue (`/__fake/script` `endpoints`); "embed" is embed_text. */
export const EMBEDDING_ENDPOINTS = ['embed', 'embed_image', 'embed_pdf', 'embed_pdf_paged', 'embed_audio', 'embed_video', 'whitelist'];

export const WHITELIST_EXTENSIONS = [
  'md', 'txt', 'json', 'yaml', 'yml', 'csv', 'png', 'jpg', 'jpeg', 'webp', 'heic', 'heif', 'pdf',
  'mp3', 'm4a', 'wav', 'aac', 'flac', 'ogg', 'mp4', 'mov', 'webm', 'avi',
];

const MIB = 1024 * 1024;
export const WHITELIST_CAPS = { image_max_bytes: 10 * MIB, pdf_max_bytes: 10 * MIB, pdf_max_pages: 20 };
export const WHITELIST_CAPS2 = {
  audio_max_bytes: 100 * MIB,
  audio_max_duration_ms: 7_200_000,
  audio_chunk_ms: 60_000,
  video_max_bytes: 500 * MIB,
  video_frame_interval_ms: 10_000,
  video_max_frames: 60,
  pdf_paged_max_pages: 200,
  pdf_paged_max_bytes: 100 * MIB,
  chunk_batch_size: 6,
};

const CJK = '\\p{Script=Han}\\p{Script=Hiragana}\\p{Script=Katakana}\\p{Script=Hangul}';
const WORDS = new RegExp(`[${CJK}]|(?:(?![${CJK}])[\\p{L}\\p{N}])+`, 'gu');

export function stripFrontMatter(text) {
  const match = /^---\r?\n[\s\S]*?\r?\n---[ \t]*(?:\r?\n|$)/.exec(text);
  return match ? text.slice(match[0].length) : text;
}

export function wordsOf(text) {
  return stripFrontMatter(String(text)).toLowerCase().match(WORDS) ?? [];
}

function fnv1a(word) {
  let hash = 0x811c9dc5;
  for (const byte of Buffer.from(word, 'utf8')) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash;
}

function unit(vector) {
  const length = Math.hypot(...vector);
  if (length === 0) return vector.map((_value, at) => (at === 0 ? 1 : 0));
  return vector.map((value) => Number((value / length).toFixed(6)));
}

export function textVector(text) {
  const vector = new Array(EMBEDDING_DIMENSION).fill(0);
  for (const word of wordsOf(text)) {
    const hash = fnv1a(word);
    vector[hash % EMBEDDING_DIMENSION] += hash & 0x100 ? -1 : 1;
  }
  return unit(vector);
}

export function bytesVector(bytes, chunk = 0) {
  const vector = [];
  for (let block = 0; vector.length < EMBEDDING_DIMENSION; block += 1) {
    const digest = createHash('sha256').update(bytes).update(`#${chunk}:${block}`).digest();
    for (const byte of digest) vector.push(byte / 127.5 - 1);
  }
  return unit(vector.slice(0, EMBEDDING_DIMENSION));
}

// Two chunks per chunked file: two pages, or two minutes of audio or video.
function chunksFor(route, bytes) {
  return [0, 1].map((at) => {
    const vector = bytesVector(bytes, at + 1);
    if (route === 'embed_pdf_paged') return { vector, page: at + 1 };
    const span = { vector, start_ms: at * 60_000, end_ms: (at + 1) * 60_000 };
    return route === 'embed_video' ? { ...span, kind: 'frame', ts_ms: at * 60_000 } : span;
  });
}

/**
 * The routes over the server's helpers `send` and `fail`; `api` answers true when it handled the
 * request, after `route(name)` had its chance to answer a queued override. `reset()` forgets the
 * rules.
 */
export function createEmbeddingRoutes({ send, fail }) {
  let rules = [];

  // "text holds X → status N": the first rule whose phrase the content holds answers instead.
  function ruleFor(name, content) {
    return rules.find((rule) => (rule.route === undefined || rule.route === name) && content.includes(rule.holds));
  }

  const answered = (res, status, body) => {
    send(res, status, body);
    return true;
  };

  async function api(req, res, path, body, route) {
    if (req.method === 'GET' && path === '/api/embedding/whitelist') {
      if (await route('whitelist')) return true;
      return answered(res, 200, { extensions: WHITELIST_EXTENSIONS, caps: WHITELIST_CAPS, caps2: WHITELIST_CAPS2 });
    }
    const match = /^\/api\/embedding\/(embed_text|embed_image|embed_pdf|embed_pdf_paged|embed_audio|embed_video)$/.exec(path);
    if (!match || req.method !== 'POST') return false;
    const name = match[1];
    if (await route(name === 'embed_text' ? 'embed' : name)) return true;
    if (name === 'embed_text') {
      if (typeof body?.text !== 'string') return answered(res, 400, { error: 'text is required', code: 'INVALID_REQUEST' });
      const rule = ruleFor(name, body.text);
      if (rule) return answered(res, rule.status, rule.body ?? { error: `refused: text holds "${rule.holds}"` });
      return answered(res, 200, { vector: textVector(body.text), model_id: EMBEDDING_MODEL_ID, token_count: wordsOf(body.text).length });
    }
    if (typeof body?.content_base64 !== 'string' || body.content_base64 === '') {
      return answered(res, 400, { error: 'content_base64 is required', code: 'INVALID_REQUEST' });
    }
    const bytes = Buffer.from(body.content_base64, 'base64');
    const rule = ruleFor(name, bytes.toString('utf8'));
    if (rule) return answered(res, rule.status, rule.body ?? { error: `refused: content holds "${rule.holds}"` });
    const tokens = Math.max(1, Math.ceil(bytes.length / 1024));
    if (name === 'embed_image' || name === 'embed_pdf') {
      return answered(res, 200, { vector: bytesVector(bytes), model_id: EMBEDDING_MODEL_ID, token_count: tokens });
    }
    return answered(res, 200, { model_id: EMBEDDING_MODEL_ID, token_count: tokens, chunks: chunksFor(name, bytes) });
  }

  /** `/__fake/embedding-rules`: POST {rules: [{holds, status, body?, route?}]} adds rules. */
  function control(req, res, controlRoute, body) {
    if (controlRoute !== 'embedding-rules') return false;
    if (req.method === 'GET') return answered(res, 200, rules);
    const added = Array.isArray(body?.rules) ? body.rules : [];
    if (!added.every((rule) => typeof rule?.holds === 'string' && rule.holds !== '' && Number.isInteger(rule.status))) {
      fail(res, 400, 'INVALID_RULE', 'a rule needs a non-empty "holds" and an integer "status"');
      return true;
    }
    rules = [...rules, ...added];
    return answered(res, 200, { ok: true, rules: rules.length });
  }

  return {
    api,
    control,
    reset() {
      rules = [];
    },
  };
}
