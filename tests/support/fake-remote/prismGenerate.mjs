// The fake service's generated decks, page repairs, share uploads and Zezuz Odedo routes.
//
// A "prism.generate" task, for `params.slide_count` N (1–100), streams "status" {agent
// "director"}, "content" {md: an N-slide deck built from the description}, then per slide
// "intent_ready", "image_ready" {aux_name "slide_<i>.png"} and "html_ready" {aux_name
// "slide_<i>.html"}, "progress", and ends done; its result bytes are the manifest {title,
// slide_count, deck_md_aux "deck.md", slides [{index, html_aux, image_aux, source "ai", prompt}]}.
// Slide HTML uses only theme variables, except slide 3, whose text colour is an off-token hex
// (contrast above 7:1 on the dark themes): one gate error, which one repair clears.
//
// Knobs for the next generation, POST /__fake/prism-generate {drop_after_content,
// duplicate_content, hold, hold_after_content, failed}: the first stream drops after "content"
// (the client must poll), or sends "content" twice with the same `seq`; the task stays running
// until POST /__fake/prism-generate-release; or no frame after "content" comes until that
// release; or it ends failed with that text.
//
// "prism.render_page" answers {html} clean for the sent `page_intent`.
// POST /api/prism/share/upload answers {url: base + "/s/" + slug, slug}; the log keeps the body.
// POST /gamma/forge, once POST /__fake/gamma {forge} has queued an answer: "success" answers
// {status "success", generation_id, slides_generated, gamma_url, embed_url} with pages this fake
// serves under /__fake/gamma/; {gamma_url, embed_url} answers success with those links; "timeout"
// answers {status "timeout"} and the status route then says completed, "failed-poll" likewise
// but failed. With nothing queued the plain answer of the service stands. GET
// /gamma/status/{id} answers {status, gammaUrl}.

import { FAKE_PNG } from './prism.mjs';

const MAX_SLIDES = 100;
const OFF_TOKEN_SLIDE = 3;

const slideTitle = (description, i) => (i === 1 ? description : `${description} — point ${i}`);

/** The deck text of an N-slide generated deck about `description`. */
export function generatedDeck(description, count) {
  const parts = [`---\ntitle: "${description.replace(/"/g, "'")}"\ntheme: obsidian\naspect_ratio: "16:9"\nlang: en\n---\n`];
  for (let i = 1; i <= count; i += 1) {
    const layout = i === 1 ? 'title-hero' : i % 2 === 0 ? 'image-right' : 'default';
    parts.push(
      `\n<!-- layout: ${layout} -->\n\n# ${slideTitle(description, i)}\n\nKey idea ${i} of ${description}.\n\n- First detail of slide ${i}\n- Second detail of slide ${i}\n\n<!-- notes: Notes for slide ${i}. -->\n`,
    );
  }
  return parts.join('\n---\n');
}

/** Generated HTML for one slide; `offToken` puts a hex colour outside the theme's tokens in it. */
export function slideHtml(title, i, offToken = false) {
  const colour = offToken ? '#FAFAFA' : 'var(--prism-color-text-primary)';
  return (
    `<div class="prism-gen-slide" data-prism-slot="root" style="display: grid; align-content: center; width: 100%; height: 100%; background: var(--prism-color-bg-primary); color: ${colour}">` +
    `<h1 class="prism-gen-title" style="color: var(--prism-color-heading)">${title}</h1>` +
    `<p class="prism-gen-body">Generated page ${i}</p></div>`
  );
}

const text = (value) => ({ result_text: value, content_type: 'text/html; charset=utf-8' });

function generateScript(body, knobs) {
  const params = body.params ?? {};
  const description = typeof params.description === 'string' && params.description.trim() !== '' ? params.description.trim() : 'Generated deck';
  const count = Math.min(MAX_SLIDES, Math.max(1, Number.parseInt(params.slide_count, 10) || 5));
  const deck = generatedDeck(description, count);
  const frames = [
    { frame: { type: 'status', agent: 'director', message: 'Planning the deck' } },
    { frame: { type: 'content', md: deck, message: 'Outline ready' } },
  ];
  const aux = { 'deck.md': { result_text: deck, content_type: 'text/markdown' } };
  frames[1].aux = { 'deck.md': aux['deck.md'] };
  const slides = [];
  const pause = count <= 20 ? 40 : 0;
  for (let i = 1; i <= count; i += 1) {
    const prompt = `Illustration for slide ${i}`;
    frames.push({ delay_ms: pause, frame: { type: 'intent_ready', slide_index: i, layout_skill: 'hero', slide_type: 'content', render_path: 'generative' } });
    aux[`slide_${i}.png`] = { result_base64: FAKE_PNG.toString('base64'), content_type: 'image/png' };
    aux[`slide_${i}.html`] = text(slideHtml(slideTitle(description, i), i, i === OFF_TOKEN_SLIDE));
    const png = { [`slide_${i}.png`]: aux[`slide_${i}.png`] };
    const html = { [`slide_${i}.html`]: aux[`slide_${i}.html`] };
    frames.push({ aux: png, frame: { type: 'image_ready', slide_index: i, aux_name: `slide_${i}.png`, prompt } });
    frames.push({ aux: html, frame: { type: 'html_ready', slide_index: i, aux_name: `slide_${i}.html` } });
    slides.push({ index: i, html_aux: `slide_${i}.html`, image_aux: `slide_${i}.png`, source: 'ai', prompt });
  }
  frames.push({ frame: { type: 'progress', message: `${count} slides drafted` } });
  if (knobs.hold_after_content) frames[2].wait = knobs.hold_after_content;
  const manifest = { title: description, slide_count: count, deck_md_aux: 'deck.md', slides };
  const final = knobs.failed
    ? { status: 'failed', error_message: knobs.failed }
    : { status: 'done', result: manifest, aux, ...(knobs.hold ? { hold: true } : {}) };
  const stream = { ...(knobs.drop_after_content ? { drop_after: 2 } : {}), ...(knobs.duplicate_content ? { duplicate: [2] } : {}) };
  return { frames, final, stream, total_steps: count };
}

function renderPageScript(body) {
  const intent = body.params?.page_intent ?? {};
  const html = slideHtml(String(intent.copy_title ?? `Slide ${intent.index ?? ''}`), intent.index ?? 0, false);
  return { frames: [], final: { status: 'done', result: { html } } };
}

export function createPrismGenerateRoutes() {
  const state = {};

  function reset() {
    state.knobs = {};
    state.gamma = [];
    state.pending = null;
    for (const resume of state.pausedAfterContent ?? []) resume();
    state.pausedAfterContent = [];
  }
  reset();

  /** The script of a generation or a page repair, or null for any other task. */
  function script(body) {
    if (body?.name === 'prism.render_page') return renderPageScript(body);
    if (body?.name !== 'prism.generate') return null;
    const knobs = state.knobs;
    state.knobs = {};
    if (knobs.hold_after_content) knobs.hold_after_content = new Promise((resolve) => state.pausedAfterContent.push(resolve));
    return generateScript(body, knobs);
  }

  /** `settleHeld` finishes every running generation whose final is held, answering their count. */
  function control(req, res, route, body, send, settleHeld) {
    if (route === 'prism-generate' && req.method === 'POST') {
      state.knobs = { ...(body ?? {}) };
      send(200, { ok: true });
      return true;
    }
    if (route === 'prism-generate-release' && req.method === 'POST') {
      const paused = state.pausedAfterContent.splice(0);
      for (const resume of paused) resume();
      send(200, { released: settleHeld() + paused.length });
      return true;
    }
    if (route === 'gamma' && req.method === 'POST') {
      state.gamma.push(body?.forge ?? null);
      send(200, { queued: state.gamma.length });
      return true;
    }
    const page = /^gamma\/(deck|embed)\/([\w-]+)$/.exec(route);
    if (page && req.method === 'GET') {
      const html = `<!doctype html><title>Gamma ${page[2]}</title><h1 data-testid="gamma-deck">Gamma deck ${page[2]}</h1>`;
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', ...res.corsHeaders });
      res.end(html);
      return true;
    }
    return false;
  }

  function api(req, path, body, send) {
    const base = `http://${req.headers.host}`;
    if (req.method === 'POST' && path === '/api/prism/share/upload') {
      const slug = typeof body?.slug === 'string' && body.slug !== '' ? body.slug : 'deck';
      send(200, { url: `${base}/s/${slug}`, slug });
      return true;
    }
    if (req.method === 'POST' && path === '/gamma/forge') {
      // Without a queued answer the service's plain answer stands (the inline float relies on it).
      if (state.gamma.length === 0) return false;
      const knob = state.gamma.shift();
      const id = `gen-${Date.now().toString(36)}`;
      if (knob === 'timeout' || knob === 'failed-poll') {
        state.pending = { id, status: knob === 'timeout' ? 'completed' : 'failed' };
        send(200, { status: 'timeout', generation_id: id });
        return true;
      }
      const links =
        typeof knob === 'object' && knob !== null ? knob : { gamma_url: `${base}/__fake/gamma/deck/${id}`, embed_url: `${base}/__fake/gamma/embed/${id}` };
      send(200, { status: 'success', generation_id: id, slides_generated: body?.slides ?? 10, ...links });
      return true;
    }
    const status = /^\/gamma\/status\/([\w-]+)$/.exec(path);
    if (req.method === 'GET' && status) {
      const known = state.pending?.id === status[1] ? state.pending : null;
      send(200, known ? { status: known.status, gammaUrl: `${base}/__fake/gamma/deck/${known.id}` } : { status: 'running' });
      return true;
    }
    return false;
  }

  return { reset, script, control, api };
}
