// The fake service's Vovov routes: the director's refine and generate streams, the stock-photo
// search and its download report, and the images the frames point at.
//
// POST /api/prism/refine and /api/prism/generate answer an event stream of "data: " frames. By
// default: "status" {agent "director"}, "content" (the sent deck with slide 2's title changed),
// "modified" {slides_changed [2], before_snapshot the sent deck, no summary}, "image_ready"
// {slide_index 2, url a PNG under /__fake/media/}, "done". Tests queue other answers through
// POST /__fake/prism-stream {frames, chunk_size?}: each frame is an object (sent as JSON), {raw}
// (a line sent as it is), {delay_ms} or {hold: true} (the stream waits until POST
// /__fake/prism-release); `chunk_size` cuts the body into chunks of that many bytes so a client
// meets frames split across chunks. GET /__fake/prism-streams counts the streams that ended,
// finished or closed by the client.
//
// GET /api/prism/unsplash/search (query, page, per_page) answers 12 deterministic photos a page
// of 30 (3 pages), their images served by the fake; GET /api/prism/unsplash/download answers {}.

// A 2 x 2 PNG, the bytes every fake image has (its name tells them apart).
export const FAKE_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGM4UaEBRAwQCgAp7gWhjAnOiAAAAABJRU5ErkJggg==',
  'base64',
);

export const STOCK_TOTAL = 30;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The deck with the title of its second slide changed, as the default refine answer. */
export function sharpenSecondSlide(deck) {
  const head = /^---\n[\s\S]*?\n---\n?/.exec(deck)?.[0] ?? '';
  const parts = deck.slice(head.length).split('\n---\n');
  const slides = parts.map((part, idx) => ({ part, idx })).filter(({ part }) => part.trim() !== '');
  const second = slides[1];
  if (!second) return deck;
  parts[second.idx] = /^#\s+.*$/m.test(second.part) ? second.part.replace(/^(#\s+)(.*)$/m, '$1$2, sharpened') : `# Sharpened\n${second.part}`;
  return head + parts.join('\n---\n');
}

function defaultFrames(path, body, base) {
  const sent = typeof body?.full_deck_markdown === 'string' ? body.full_deck_markdown : `---\ntitle: 'Generated'\n---\n# ${body?.description ?? 'Deck'}\n---\n# Second\n`;
  return [
    { type: 'status', agent: 'director', message: path.endsWith('/generate') ? 'Drafting the deck' : 'Reading the deck' },
    { type: 'content', text: sharpenSecondSlide(sent) },
    { type: 'modified', slides_changed: [2], before_snapshot: sent },
    { type: 'image_ready', slide_index: 2, url: `${base}/__fake/media/slide-2.png`, prompt: 'A lighthouse at dawn' },
    { type: 'done' },
  ];
}

export function stockPhoto(n, base) {
  return {
    id: `photo-${n}`,
    urls: { thumb: `${base}/__fake/media/unsplash-${n}-thumb.jpg`, regular: `${base}/__fake/media/unsplash-${n}.jpg` },
    alt_description: `Harbour photo ${n}`,
    user: { name: `Photographer ${n}` },
    links: { download_location: `https://api.unsplash.invalid/photos/photo-${n}/download` },
  };
}

export function createPrismRoutes() {
  const state = { streams: [], held: [], ended: 0 };

  function reset() {
    state.streams = [];
    for (const release of state.held) release();
    state.held = [];
    state.ended = 0;
  }

  async function stream(res, frames, chunkSize) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', ...res.corsHeaders });
    let closed = false;
    res.on('close', () => {
      if (!closed) state.ended += 1;
      closed = true;
    });
    for (const frame of frames) {
      if (closed) return;
      if (frame.delay_ms) {
        await sleep(frame.delay_ms);
        continue;
      }
      if (frame.hold) {
        await new Promise((resolve) => state.held.push(resolve));
        continue;
      }
      const text = frame.raw !== undefined ? `${frame.raw}\n` : `data: ${JSON.stringify(frame)}\n\n`;
      const bytes = Buffer.from(text, 'utf8');
      if (!chunkSize) res.write(bytes);
      else for (let at = 0; at < bytes.length; at += chunkSize) res.write(bytes.subarray(at, at + chunkSize));
    }
    res.end();
  }

  /** Answers the request when it is one of these routes; false hands it on. */
  function api(req, res, path, query, body, send) {
    const base = `http://${req.headers.host}`;
    if (req.method === 'POST' && (path === '/api/prism/refine' || path === '/api/prism/generate')) {
      const queued = state.streams.shift();
      if (queued?.status) {
        send(queued.status, queued.body ?? { error: 'refused' });
        return true;
      }
      void stream(res, queued?.frames ?? defaultFrames(path, body, base), queued?.chunk_size);
      return true;
    }
    if (req.method === 'GET' && path === '/api/prism/unsplash/search') {
      const page = Math.max(1, Number.parseInt(query.get('page') ?? '1', 10) || 1);
      const perPage = Math.max(1, Number.parseInt(query.get('per_page') ?? '12', 10) || 12);
      const first = (page - 1) * perPage + 1;
      const results = [];
      for (let n = first; n < first + perPage && n <= STOCK_TOTAL; n += 1) results.push(stockPhoto(n, base));
      send(200, { results, total: STOCK_TOTAL, total_pages: Math.ceil(STOCK_TOTAL / perPage) });
      return true;
    }
    if (req.method === 'GET' && path === '/api/prism/unsplash/download') {
      send(200, {});
      return true;
    }
    return false;
  }

  function control(req, res, route, body, send) {
    if (route === 'prism-stream' && req.method === 'POST') {
      state.streams.push({ frames: body?.frames, chunk_size: body?.chunk_size, status: body?.status, body: body?.body });
      send(200, { queued: state.streams.length });
      return true;
    }
    if (route === 'prism-release' && req.method === 'POST') {
      const held = state.held.length;
      for (const release of state.held) release();
      state.held = [];
      send(200, { released: held });
      return true;
    }
    if (route === 'prism-streams' && req.method === 'GET') {
      send(200, { ended: state.ended, held: state.held.length });
      return true;
    }
    const media = /^media\/([\w.-]+)$/.exec(route);
    if (media && req.method === 'GET') {
      const type = media[1].endsWith('.jpg') ? 'image/jpeg' : 'image/png';
      res.writeHead(200, { 'Content-Type': type, 'Content-Length': FAKE_PNG.length, ...res.corsHeaders });
      res.end(FAKE_PNG);
      return true;
    }
    return false;
  }

  return { reset, api, control };
}
