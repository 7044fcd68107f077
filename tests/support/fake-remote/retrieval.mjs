// The service's reading of a memory search: POST /chat in the fast mode ("velocity") answers the
// retrieval slots of the user's sentence as one JSON object streamed as text. The fake does not
// read the sentence: it answers the slots a test queued (`POST /__fake/retrieval-slots` with
// {answers: [...]}), else every slot null. An answer is {slots} (the object the model writes) or
// {raw} (text as the model might write it, to test unreadable answers). The text is cut into two
// "text" frames, and the first frame is written in two pieces, as a network may deliver it.

const SLOT_KEYS = ['domain', 'project', 'time_phrase', 'modality', 'artifact_type', 'status', 'verified'];

export function retrievalState() {
  return { answers: [] };
}

function slotText(answer) {
  if (answer && typeof answer.raw === 'string') return answer.raw;
  const slots = Object.fromEntries(SLOT_KEYS.map((key) => [key, answer?.slots?.[key] ?? null]));
  return JSON.stringify(slots);
}

/** Answers a velocity-mode /chat; false when the request is not one (the legacy route answers). */
export function answerSlotChat(req, res, path, body, state) {
  if (req.method !== 'POST' || path !== '/chat' || body?.mode !== 'velocity') return false;
  const text = slotText(state.answers.shift());
  const half = Math.ceil(text.length / 2);
  const first = `data: ${JSON.stringify({ type: 'text', content: text.slice(0, half) })}\n\n`;
  const cut = Math.ceil(first.length / 2);
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', ...res.corsHeaders });
  res.write(first.slice(0, cut));
  res.write(first.slice(cut));
  res.write(`data: ${JSON.stringify({ type: 'text', content: text.slice(half) })}\n\n`);
  res.end(`data: ${JSON.stringify({ type: 'done' })}\n\n`);
  return true;
}

/** The control route that queues slot answers; false for other routes. */
export function retrievalControl(req, route, body, state) {
  if (req.method !== 'POST' || route !== 'retrieval-slots') return false;
  state.answers.push(...(Array.isArray(body?.answers) ? body.answers : []));
  return { ok: true, queued: state.answers.length };
}
