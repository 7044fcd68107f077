// The fake service's default "audio.brief" task (a scripted task still wins): two "progress"
// frames, the poll's `progress` at 1/3 then 2/3, then "done" with the audio bytes as the
// result (`audio/mpeg`) and the auxiliary `meta.json`. The bytes are a real MP3 handed in as a
// file (`--audio-brief FILE`, or the `audioBriefFile` option); without one a few bytes stand in.
//
// POST /__fake/audio steers the next briefs: {drop_stream_after: n} cuts the first stream after
// n frames, {fail: message} ends the task "failed" with that message, {hold: true} keeps it
// running until cancelled or until POST /__fake/audio {release: true} finishes it; {} clears.
// GET /__fake/audio answers the knobs and the meta record the briefs carry.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const AUDIO_BRIEF_TITLE = 'Q3 Review: costs';
export const AUDIO_BRIEF_SCRIPT = [
  '## Opening',
  '**Host:** Welcome to the third-quarter review.',
  '**Guest:** Thanks. Costs went down by four percent.',
  '',
  '**Host:** What drove the savings?',
  '**Guest:** Fewer contractors and a cheaper cloud plan.',
].join('\n');

const STAND_IN = Buffer.from('ID3fake-audio', 'utf8');
const FRAME_GAP_MS = 150;

export function createAudioBriefRoutes(audioFile) {
  const bytes = audioFile ? readFileSync(audioFile) : STAND_IN;
  const durationSeconds = audioFile ? mp3Seconds(bytes) : 0;
  let knobs = {};

  function meta(body) {
    return {
      title: AUDIO_BRIEF_TITLE,
      mode: body?.params?.mode ?? 'deep',
      output_language: body?.params?.output_language ?? 'en',
      duration_seconds: durationSeconds,
      script: AUDIO_BRIEF_SCRIPT,
    };
  }

  function doneFinal(body) {
    return {
      status: 'done',
      result_base64: bytes.toString('base64'),
      content_type: 'audio/mpeg',
      aux: { 'meta.json': { result: meta(body) } },
    };
  }

  return {
    reset() {
      knobs = {};
    },
    script(body) {
      if (body?.name !== 'audio.brief') return null;
      const progress = { type: 'progress', message: 'Writing the conversation' };
      const script = {
        frames: [
          { delay_ms: FRAME_GAP_MS, frame: progress },
          { delay_ms: FRAME_GAP_MS, frame: { ...progress, message: 'Recording the voices' } },
        ],
        final: knobs.fail ? { status: 'failed', error_message: knobs.fail, delay_ms: FRAME_GAP_MS } : { ...doneFinal(body), delay_ms: FRAME_GAP_MS, hold: knobs.hold === true },
        total_steps: 3,
        audioBrief: true,
        // The poll reports one step per progress frame sent so far, and all three once done.
        progress: (task) => ({
          step_n: task.status === 'done' ? 3 : Math.max(1, task.frames.filter((frame) => frame.type === 'progress').length),
          total_steps: 3,
        }),
      };
      if (knobs.drop_stream_after !== undefined) script.stream = { drop_after: knobs.drop_stream_after };
      return script;
    },
    /** The final of a held brief, for the release; null for other tasks. */
    heldFinal(task) {
      return task.script?.audioBrief && task.script.final?.hold ? doneFinal(task.body) : null;
    },
    control(req, route, body, answer) {
      if (route !== 'audio') return false;
      if (req.method === 'POST' && body?.release !== true) {
        knobs = {};
        if (Number.isInteger(body?.drop_stream_after)) knobs.drop_stream_after = body.drop_stream_after;
        if (typeof body?.fail === 'string') knobs.fail = body.fail;
        if (body?.hold === true) knobs.hold = true;
      }
      answer(200, { knobs, meta: meta({}), bytes: bytes.length });
      return true;
    },
  };
}

// The playing time of an MP3 (MPEG layer III): the samples of every frame, walked header by
// header, over the sample rate. The first frame may be an encoder's "Xing"/"Info" record of no
// sound; it is not counted.
const BITRATES = {
  1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};
const RATES = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

export function mp3Seconds(data) {
  let at = 0;
  if (data.subarray(0, 3).toString('latin1') === 'ID3') {
    at = 10 + ((data[6] & 0x7f) << 21) + ((data[7] & 0x7f) << 14) + ((data[8] & 0x7f) << 7) + (data[9] & 0x7f);
  }
  let seconds = 0;
  let first = true;
  while (at + 4 <= data.length) {
    if (data[at] !== 0xff || (data[at + 1] & 0xe0) !== 0xe0) {
      at += 1;
      continue;
    }
    const version = (data[at + 1] >> 3) & 0x03;
    const layer = (data[at + 1] >> 1) & 0x03;
    const kbps = BITRATES[version === 3 ? 1 : 2][(data[at + 2] >> 4) & 0x0f];
    const rate = RATES[version]?.[(data[at + 2] >> 2) & 0x03];
    if (layer !== 1 || !kbps || !rate) {
      at += 1;
      continue;
    }
    const padding = (data[at + 2] >> 1) & 0x01;
    const length = Math.floor(((version === 3 ? 144 : 72) * kbps * 1000) / rate) + padding;
    const samples = version === 3 ? 1152 : 576;
    const body = data.subarray(at + 4, at + Math.min(length, 64)).toString('latin1');
    if (!(first && (body.includes('Xing') || body.includes('Info')))) seconds += samples / rate;
    first = false;
    at += length;
  }
  return Math.round(seconds * 100) / 100;
}

/** Speaks the brief's opening with espeak-ng and encodes it with ffmpeg; answers the MP3's path. */
export function makeBriefMp3(folder) {
  const wav = join(folder, 'audio-brief.wav');
  const mp3 = join(folder, 'audio-brief.mp3');
  execFileSync('espeak-ng', ['-w', wav, 'Welcome to the third quarter review. Costs went down by four percent.']);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-ac', '1', '-ar', '22050', '-b:a', '32k', mp3]);
  return mp3;
}
