// The recorder and pipeline wired to this window: the page's microphone through an AudioWorklet,
// the shell's file and path services, the core's transcription command and the model service.

import { t } from '../i18n';
import { invoke } from '../shell';
import { fsService, pathService } from '../shell';
import { useAppStore } from '../shell';
import { localModelService } from './LocalModelService';
import type { MinutesEnv } from './minutesPipeline';
import { createRecordingStore, type Capture, type RecorderDeps } from './recordingStore';

// Posts a copy of the first channel of the first input for every render block and keeps running.
const worklet_source = `
class MinutesPcm extends AudioWorkletProcessor {
  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel) this.port.postMessage(channel.slice(0));
    return true;
  }
}
registerProcessor('minutes-pcm', MinutesPcm);
`;

export async function openMicrophone(onBlock: (block: Float32Array) => void): Promise<Capture> {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true } });
  let context: AudioContext | null = null;
  let node: AudioWorkletNode | null = null;
  let passing = true;
  const release = () => {
    try {
      node?.port.close();
      node?.disconnect();
    } catch {
      // already torn down
    }
    void context?.close().catch(() => undefined);
    for (const track of stream.getTracks()) {
      try {
        track.stop();
      } catch {
        // a track that ended on its own
      }
    }
  };
  try {
    context = new AudioContext();
    const url = URL.createObjectURL(new Blob([worklet_source], { type: 'application/javascript' }));
    try {
      await context.audioWorklet.addModule(url);
    } finally {
      URL.revokeObjectURL(url);
    }
    node = new AudioWorkletNode(context, 'minutes-pcm');
    node.port.onmessage = (event: MessageEvent<Float32Array>) => {
      if (passing) onBlock(event.data);
    };
    context.createMediaStreamSource(stream).connect(node);
  } catch (error) {
    release();
    throw error;
  }
  // A pause holds the blocks back rather than suspending the audio context: after a suspend and
  // resume, Chromium's microphone source now and then delivers nothing more, and the recording
  // would go on without sound or time.
  return {
    rate: context.sampleRate,
    suspend: async () => {
      passing = false;
    },
    resume: async () => {
      passing = true;
    },
    release,
  };
}

async function ensureParent(path: string): Promise<void> {
  const parent = path.slice(0, path.lastIndexOf('/'));
  if (parent !== '' && !(await fsService.exists(parent))) await fsService.mkdir(parent, { recursive: true });
}

export const shell_minutes_env: MinutesEnv = {
  files: {
    readBytes: (path) => fsService.readFile(path),
    writeBytes: async (path, bytes) => {
      await ensureParent(path);
      await fsService.writeFile(path, bytes);
    },
    mkdir: (path) => fsService.mkdir(path, { recursive: true }),
    writeText: async (path, text) => {
      await ensureParent(path);
      await fsService.writeTextFile(path, text);
    },
    removeDir: (path) => fsService.remove(path, { recursive: true }),
  },
  models: {
    installedIds: () =>
      localModelService
        .getSnapshot()
        .models.filter((m) => m.state === 'installed' || m.state === 'active')
        .map((m) => m.id),
    activeId: () => localModelService.getActiveModelId(),
    needsPrepare: (id) => localModelService.needsPrepare(id),
  },
  vaultPath: () => useAppStore.getState().vaultPath,
  appDataRoot: () => pathService.appDataDir(),
  transcribe: (args) => invoke('asr_spike_transcribe', args),
  text: (key) => t(key),
};

const shell_recorder_deps: RecorderDeps = {
  env: shell_minutes_env,
  readText: (path) => fsService.readTextFile(path),
  exists: (path) => fsService.exists(path),
  listDirs: async (path) => (await fsService.readDir(path)).filter((e) => e.isDirectory && !e.isSymlink).map((e) => e.name),
  remove: (path) => fsService.remove(path),
  openCapture: openMicrophone,
  now: () => Date.now(),
};

export const useRecordingStore = createRecordingStore(shell_recorder_deps);
