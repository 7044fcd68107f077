// A small in-memory stand-in for the remote service and the vault, for the brief's tests: the
// task routes answer from a scripted task, and every request is recorded.

import type { BriefPorts } from './briefClient';

export interface ScriptedTask {
  /** Frames the stream sends, in order; `drop` ends the stream without a final frame. */
  frames: (Record<string, unknown> | 'drop')[];
  /** Poll answers in turn; the last one repeats. */
  polls: Record<string, unknown>[];
  resultType?: string;
  resultBytes?: Uint8Array;
  meta?: Record<string, unknown> | null;
  submitStatus?: number;
}

export interface FakeRemoteRecord {
  readonly requests: { method: string; path: string; body: unknown }[];
  readonly written: Map<string, string | Uint8Array>;
  readonly reports: { runId: string; title: string; patch: Record<string, unknown> }[];
  readonly storage: Map<string, string>;
  ports: BriefPorts;
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

export const fake_task_id = '0123456789abcdef0123456789abcdef';

export function fakeRemote(task: ScriptedTask): FakeRemoteRecord {
  const requests: FakeRemoteRecord['requests'] = [];
  const written = new Map<string, string | Uint8Array>();
  const reports: FakeRemoteRecord['reports'] = [];
  const storage = new Map<string, string>();
  let pollIndex = 0;
  const fetchFake = async (url: string, init: RequestInit): Promise<Response> => {
    const path = new URL(url).pathname;
    requests.push({ method: init.method ?? 'GET', path, body: init.body ? JSON.parse(String(init.body)) : null });
    if (path === '/api/task/submit-async')
      return task.submitStatus ? json(task.submitStatus, { message: 'quota exceeded' }) : json(200, { task_id: fake_task_id });
    if (path.endsWith('/stream')) {
      const encoder = new TextEncoder();
      let next = 0;
      // One frame a pull, so a drop comes after the frames before it were read.
      const body = new ReadableStream<Uint8Array>({
        pull(controller) {
          const frame = task.frames[next];
          next += 1;
          if (frame === undefined) controller.close();
          else if (frame === 'drop') controller.error(new TypeError('network error'));
          else controller.enqueue(encoder.encode(`data: ${JSON.stringify(frame)}\n\n`));
        },
      });
      return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
    }
    if (path.endsWith('/poll')) {
      const answer = task.polls[Math.min(pollIndex, task.polls.length - 1)] ?? {};
      pollIndex += 1;
      return json(200, { task_id: fake_task_id, history: [], result_ref: null, error_message: null, ...answer });
    }
    if (path.endsWith('/result-bytes')) {
      return new Response((task.resultBytes ?? new Uint8Array([1, 2, 3])) as BodyInit, {
        status: 200,
        headers: { 'Content-Type': task.resultType ?? 'audio/mpeg' },
      });
    }
    if (path.endsWith('/aux/meta.json')) return task.meta === null ? json(404, { code: 'RESULT_EXPIRED' }) : json(200, task.meta ?? {});
    if (path.endsWith('/cancel')) return json(200, { task_id: fake_task_id, status: 'cancelled' });
    return json(404, { message: `no route ${path}` });
  };
  const record: FakeRemoteRecord = {
    requests,
    written,
    reports,
    storage,
    ports: {
      fetch: fetchFake,
      writeAudio: async (vaultPath, filename, bytes) => {
        written.set(`${vaultPath}/QUORVANTIS_Audio/${filename}`, bytes);
        return `QUORVANTIS_Audio/${filename}`;
      },
      writeText: async (path, text) => {
        written.set(path, text);
      },
      report: async (_vault, runId, title, patch) => {
        reports.push({ runId, title, patch: patch as Record<string, unknown> });
      },
      storage: () => ({
        getItem: (key) => storage.get(key) ?? null,
        setItem: (key, value) => void storage.set(key, value),
        removeItem: (key) => void storage.delete(key),
      }),
      wait: (ms, signal) =>
        new Promise((resolve) => {
          const timer = setTimeout(resolve, ms);
          signal?.addEventListener('abort', () => {
            clearTimeout(timer);
            resolve();
          });
        }),
      now: () => Date.now(),
      localDate: () => '12/17/2026, 9:00:00 AM',
    },
  };
  return record;
}

/** An in-memory vault behind the audio file record: paths are absolute, folders implied. */
export function memoryFiles(initial: Record<string, string | Uint8Array> = {}) {
  const files = new Map<string, string | Uint8Array>(Object.entries(initial));
  const mtimes = new Map<string, number>();
  const under = (folder: string) => [...files.keys()].filter((path) => path.startsWith(`${folder.replace(/\/+$/, '')}/`));
  const record = {
    files,
    mtimes,
    removed: [] as string[],
    readText: async (path: string) => {
      const value = files.get(path);
      if (value === undefined) throw new Error(`no such file: ${path}`);
      return typeof value === 'string' ? value : new TextDecoder().decode(value);
    },
    writeText: async (path: string, text: string) => void files.set(path, text),
    readBytes: async (path: string) => {
      const value = files.get(path);
      if (value === undefined) throw new Error(`no such file: ${path}`);
      return typeof value === 'string' ? new TextEncoder().encode(value) : value;
    },
    exists: async (path: string) => files.has(path) || under(path).length > 0,
    remove: async (path: string) => {
      if (!files.delete(path)) throw new Error(`no such file: ${path}`);
      record.removed.push(path);
    },
    listFiles: async (folder: string, recursive = true) =>
      under(folder).filter((path) => recursive || !path.slice(folder.replace(/\/+$/, '').length + 1).includes('/')),
    readDir: async (folder: string) => {
      const base = folder.replace(/\/+$/, '');
      const names = new Map<string, boolean>();
      for (const path of under(base)) {
        const rest = path.slice(base.length + 1);
        const slash = rest.indexOf('/');
        names.set(slash < 0 ? rest : rest.slice(0, slash), slash >= 0 || names.get(rest) === true);
      }
      return [...names].map(([name, isDirectory]) => ({ name, isDirectory, isFile: !isDirectory, isSymlink: false }));
    },
    stat: async (path: string) =>
      files.has(path) ? { isFile: true, isDirectory: false, isSymlink: false, size: 0, mtimeMs: mtimes.get(path) ?? 0, birthtimeMs: 0 } : null,
  };
  return record;
}
