// The fake's "image.generate": the acceptance record of the submit answer, two progress frames,
// then "done" with a real 64 × 64 PNG whose colour comes from the prompt's hash and an aux
// "meta.json" that matches it. A queued script may carry `image` knobs for the client's edge
// cases:
//   hold           the task stays running until it is cancelled
//   late_done      hold; a cancel is answered "cancelled", then the task still ends "done"
//                  (after `late_done_delay_ms`, 200 by default)
//   wrong_sha256   meta.json names another digest
//   oversize_length  the result bytes announce a Content-Length of 52,428,801
//   result_404     no result bytes are kept, so fetching them answers 404
//   drop_stream    the first stream drops after its first frame
//   done_delay_ms  "done" comes that long after the progress frames (a page can reload meanwhile)
import { createHash } from 'node:crypto';
import { crc32, deflateSync } from 'node:zlib';

export const IMAGE_GENERATE = 'image.generate';
export const IMAGE_CAPABILITY_VERSION = '1.0.0';
export const IMAGE_POLICY_REF = 'policy:fake';
export const IMAGE_OVERSIZE_LENGTH = 52_428_801;

export function imageGenerateDescriptor() {
  const summary = 'Generate image (image.generate)';
  return {
    id: IMAGE_GENERATE,
    version: IMAGE_CAPABILITY_VERSION,
    kind: 'capability',
    display: { name: 'Generate image', summary },
    intent: summary,
    input_schema: { type: 'object', properties: { prompt: { type: 'string' } }, required: ['prompt'], additionalProperties: false },
    output_schema: { type: 'object' },
    error_model: { codes: ['InvalidRequest', 'AdapterError'] },
    side_effects: 'external',
    vault_aware: false,
    default_timeout: 120,
    execution_locus: 'server',
    _render: { md: `# ${IMAGE_GENERATE}\n\n${summary}\n`, yaml: `id: ${IMAGE_GENERATE}\nside_effects: external\n` },
  };
}

export function imageGenerateAcceptance() {
  return {
    contract_version: '0.1',
    capability_id: IMAGE_GENERATE,
    capability_version: IMAGE_CAPABILITY_VERSION,
    manifest_digest: null,
    policy_decision: 'allow',
    policy_ref: IMAGE_POLICY_REF,
  };
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** A 64 × 64 opaque RGB PNG of one colour: the first three bytes of the prompt's SHA-256. */
export function fakePng(prompt) {
  const [red, green, blue] = createHash('sha256').update(String(prompt), 'utf8').digest();
  const size = 64;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  const row = Buffer.alloc(1 + size * 3);
  for (let x = 0; x < size; x += 1) row.set([red, green, blue], 1 + x * 3);
  const pixels = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export function fakeImageMeta(png, { wrongSha256 = false } = {}) {
  const digest = createHash('sha256').update(wrongSha256 ? Buffer.concat([png, Buffer.from([0])]) : png).digest('hex');
  return {
    contract_version: '0.1',
    mime_type: 'image/png',
    byte_length: png.length,
    sha256: digest,
    model_used: 'fake-image-1',
    fallback_taken: false,
    capability_version: IMAGE_CAPABILITY_VERSION,
    policy_decision: 'allow',
    policy_ref: IMAGE_POLICY_REF,
  };
}

function doneFinal(body, knobs) {
  const png = fakePng(body?.params?.prompt ?? '');
  const final = {
    status: 'done',
    aux: { 'meta.json': { result_text: `${JSON.stringify(fakeImageMeta(png, { wrongSha256: knobs.wrong_sha256 }), null, 2)}\n`, content_type: 'application/json' } },
  };
  if (!knobs.result_404) {
    final.result_base64 = png.toString('base64');
    final.content_type = 'image/png';
  }
  if (knobs.done_delay_ms) final.delay_ms = knobs.done_delay_ms;
  return final;
}

/** The script of an "image.generate" task (a queued one's knobs applied), or null for other tasks. */
export function imageGenerateScript(body, queued) {
  if (body?.name !== IMAGE_GENERATE) return null;
  if (queued && !queued.image) return queued;
  const knobs = queued?.image ?? {};
  const frames = [
    { frame: { type: 'progress', step_n: 1, total_steps: 2 } },
    { frame: { type: 'progress', step_n: 2, total_steps: 2 } },
  ];
  const done = doneFinal(body, knobs);
  const script = { ...queued, frames, total_steps: 2, image: knobs };
  script.final = knobs.hold || knobs.late_done ? { ...done, hold: true } : done;
  if (knobs.drop_stream) script.stream = { ...(queued?.stream ?? {}), drop_after: 1 };
  return script;
}

/**
 * A cancel of a task scripted with `late_done`: the answer says "cancelled", and the result
 * arrives afterwards anyway. Answers true when it took the cancel over.
 */
export function imageGenerateCancel(task, settle) {
  const knobs = task.script?.image;
  if (!knobs?.late_done) return false;
  setTimeout(() => settle(task, { ...task.script.final, hold: undefined }), knobs.late_done_delay_ms ?? 200);
  return true;
}

/** Result bytes announcing more than the client may take; answers true when it answered. */
export function imageGenerateResultBytes(task, res) {
  if (!task.script?.image?.oversize_length || !task.result) return false;
  res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': IMAGE_OVERSIZE_LENGTH, ...res.corsHeaders });
  res.write(task.result.bytes);
  // The rest never comes: a client that trusted the header would wait for it.
  setTimeout(() => res.destroy(), 50);
  return true;
}
