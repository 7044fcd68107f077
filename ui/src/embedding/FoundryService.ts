// Pulls of the foundry manifest and policy, every 15 minutes and whenever the open vault
// changes, with their mirrors in the vault's hidden folder so that the vault carries what the
// service last published. Every failure is logged and stored; nothing is shown to the user.

import { appService, fsService, useAppStore } from '../shell';
import { baseUrlFor, remoteHeaders, type RemoteSettings } from '../remote';
import { useFoundryStore } from './foundryStore';

export const foundry_interval_ms = 900 * 1000;
const attempts = 3;
const manifest_folder = '.quorvantis/foundry-manifest';
const policy_folder = '.quorvantis/foundry-policy';

/** The file operations the mirrors need; the shell's file access by default. */
export interface MirrorFiles {
  mkdir(path: string): Promise<void>;
  readText(path: string): Promise<string | null>;
  writeText(path: string, text: string): Promise<void>;
  list(path: string): Promise<Array<{ name: string; isFile: boolean }>>;
  remove(path: string): Promise<void>;
}

export interface FoundryPorts {
  readonly fetch: (input: string, init?: RequestInit) => Promise<Response>;
  readonly files: MirrorFiles;
  readonly sleep: (ms: number) => Promise<void>;
  readonly now: () => number;
  readonly clientVersion: () => Promise<string | null>;
  readonly context: () => { vaultPath: string | null; settings: RemoteSettings };
}

const shell_files: MirrorFiles = {
  mkdir: (path) => fsService.mkdir(path, { recursive: true }),
  readText: async (path) => ((await fsService.exists(path)) ? fsService.readTextFile(path) : null),
  writeText: (path, text) => fsService.writeTextFile(path, text),
  list: async (path) => (await fsService.readDir(path)).map((entry) => ({ name: entry.name, isFile: entry.isFile })),
  remove: (path) => fsService.remove(path),
};

function defaultPorts(): FoundryPorts {
  return {
    fetch: (input, init) => fetch(input, init),
    files: shell_files,
    sleep: (ms) => new Promise((done) => setTimeout(done, ms)),
    now: () => Date.now(),
    clientVersion: async () => {
      try {
        return await appService.version();
      } catch {
        return null;
      }
    },
    context: () => {
      const state = useAppStore.getState();
      return { vaultPath: state.vaultPath, settings: state.settings };
    },
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A mirror file name: the id with characters no file system accepts turned into "_". */
export function mirrorFileName(id: string): string {
  return id.replace(/[/\\:*?"<>|]/g, '_');
}

function yamlScalar(value: unknown): string {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'null';
  if (typeof value === 'boolean') return String(value);
  return `"${String(value).replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

function yamlLines(value: Record<string, unknown>, depth: number): string[] {
  const pad = '  '.repeat(depth);
  const lines: string[] = [];
  for (const [key, entry] of Object.entries(value)) {
    if (Array.isArray(entry)) {
      if (entry.length === 0) {
        lines.push(`${pad}${key}: []`);
        continue;
      }
      lines.push(`${pad}${key}:`);
      for (const item of entry) {
        if (isRecord(item)) {
          lines.push(`${pad}  -`);
          lines.push(...yamlLines(item, depth + 2));
        } else {
          lines.push(`${pad}  - ${yamlScalar(item)}`);
        }
      }
    } else if (isRecord(entry)) {
      lines.push(`${pad}${key}:`);
      lines.push(...yamlLines(entry, depth + 1));
    } else {
      lines.push(`${pad}${key}: ${yamlScalar(entry)}`);
    }
  }
  return lines;
}

const policy_header = [
  '# Foundry policy subset — frontend cache (GET /api/foundry/policy)',
  '# Auto-synced by FoundryPolicyService · do not edit by hand.',
  '# Source of truth: backend foundry/policy.yaml (ZE RAV sealed shape).',
];

export function policyYaml(policy: Record<string, unknown>): string {
  return `${[...policy_header, ...yamlLines(policy, 0)].join('\n')}\n`;
}

async function pullJson(
  ports: FoundryPorts,
  url: string,
  headers: Record<string, string>,
  check: (body: unknown) => string | null,
): Promise<Record<string, unknown>> {
  let lastError: unknown = null;
  for (let attempt = 1; attempt <= attempts; attempt += 1) {
    if (attempt > 1) await ports.sleep(1000 * 2 ** (attempt - 2));
    try {
      const response = await ports.fetch(url, { headers });
      if (!response.ok) {
        let message = `HTTP ${response.status}`;
        try {
          const body: unknown = await response.json();
          if (isRecord(body) && body.error) message = `${String(body.error)}: ${String(body.message ?? '')}`;
        } catch {
          // not JSON: the status says it
        }
        throw new Error(message);
      }
      const body: unknown = await response.json();
      const malformed = check(body);
      if (malformed !== null) throw new Error(malformed);
      return body as Record<string, unknown>;
    } catch (error) {
      lastError = error;
    }
  }
  throw lastError instanceof Error ? lastError : new Error(String(lastError));
}

function joinPath(vault: string, relative: string): string {
  return `${vault.replace(/\/+$/, '')}/${relative}`;
}

export function createFoundryService(overrides: Partial<FoundryPorts> = {}) {
  const ports: FoundryPorts = { ...defaultPorts(), ...overrides };

  async function writeWhenChanged(path: string, text: string): Promise<boolean> {
    if ((await ports.files.readText(path).catch(() => null)) === text) return false;
    await ports.files.writeText(path, text);
    return true;
  }

  // A pull of the same kind for the same vault joins the one under way, so a vault change and a
  // turn arriving together write the mirrors once. A pull for another vault starts on its own:
  // the one under way still finishes into the folder it began with.
  const underWay = new Map<string, Promise<void>>();
  function once(kind: 'manifest' | 'policy', run: (vaultPath: string, settings: RemoteSettings) => Promise<void>): Promise<void> {
    const { vaultPath, settings } = ports.context();
    if (!vaultPath || !settings.serverUrl) return Promise.resolve();
    const key = `${kind}\n${vaultPath}`;
    const running = underWay.get(key);
    if (running) return running;
    const pull = run(vaultPath, settings).finally(() => {
      if (underWay.get(key) === pull) underWay.delete(key);
    });
    underWay.set(key, pull);
    return pull;
  }

  /** Settles once every pull under way now has ended (each fails soft, so this never rejects). */
  async function pullsSettled(): Promise<void> {
    await Promise.all([...underWay.values()]);
  }

  const triggerManifestPull = (): Promise<void> => once('manifest', pullManifest);
  const triggerPolicyPull = (): Promise<void> => once('policy', pullPolicy);

  async function pullManifest(vaultPath: string, settings: RemoteSettings): Promise<void> {
    const store = useFoundryStore.getState();
    store.setManifest({ status: 'pulling' });
    try {
      const body = await pullJson(ports, `${baseUrlFor(settings, 'strip_all')}/api/foundry/manifest`, remoteHeaders(settings, { json: true }), (answer) =>
        isRecord(answer) && Array.isArray(answer.capabilities) ? null : 'malformed manifest: capabilities not an array',
      );
      const capabilities = (body.capabilities as unknown[]).filter(isRecord);
      const folder = joinPath(vaultPath, manifest_folder);
      await ports.files.mkdir(folder).catch(() => {});
      let written = 0;
      let skipped = 0;
      let removed = 0;
      const keep = new Set<string>();
      for (const capability of capabilities) {
        if (typeof capability.id !== 'string') continue;
        const render = isRecord(capability._render) ? capability._render : {};
        const name = mirrorFileName(capability.id);
        for (const [ext, text] of [
          ['md', render.md],
          ['yaml', render.yaml],
        ] as const) {
          if (typeof text !== 'string') continue;
          keep.add(`${name}.${ext}`);
          if (await writeWhenChanged(`${folder}/${name}.${ext}`, text)) written += 1;
          else skipped += 1;
        }
      }
      for (const entry of await ports.files.list(folder)) {
        if (!entry.isFile || !/\.(md|yaml)$/.test(entry.name) || keep.has(entry.name)) continue;
        await ports.files.remove(`${folder}/${entry.name}`);
        removed += 1;
      }
      console.info(`[FoundryManifest] synced: caps=${capabilities.length} written=${written} skipped=${skipped} removed=${removed}`);
      useFoundryStore.getState().setManifest({
        capabilities,
        count: typeof body.count === 'number' ? body.count : capabilities.length,
        protocolVersion: typeof body.protocol_version === 'string' ? body.protocol_version : null,
        generatedAt: typeof body.generated_at === 'string' ? body.generated_at : null,
        lastPullAt: ports.now(),
        lastError: null,
        status: 'ok',
      });
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      console.warn('[FoundryManifest] sync failed (fail-soft):', message);
      useFoundryStore.getState().setManifest({ lastError: message, status: 'error' });
    }
  }

  async function pullPolicy(vaultPath: string, settings: RemoteSettings): Promise<void> {
    useFoundryStore.getState().setPolicy({ status: 'pulling' });
    try {
      const body = await pullJson(
        ports,
        `${baseUrlFor(settings, 'strip_all')}/api/foundry/policy`,
        remoteHeaders(settings, { json: true, clientVersion: await ports.clientVersion() }),
        (answer) => (isRecord(answer) && answer.timeout ? null : 'malformed policy: missing timeout'),
      );
      const folder = joinPath(vaultPath, policy_folder);
      await ports.files.mkdir(folder).catch(() => {});
      const wrote = await writeWhenChanged(`${folder}/policy.yaml`, policyYaml(body));
      const timeout = isRecord(body.timeout) ? body.timeout : {};
      const whitelist =
        isRecord(body.whitelist) && Array.isArray(body.whitelist.extensions)
          ? body.whitelist.extensions.filter((ext): ext is string => typeof ext === 'string')
          : [];
      console.info(`[FoundryPolicy] synced: timeout_keys=${Object.keys(timeout).length} whitelist=${whitelist.length} wrote=${wrote}`);
      useFoundryStore.getState().setPolicy({
        timeoutUnit: typeof body.timeout_unit === 'string' ? body.timeout_unit : null,
        timeout,
        whitelistExtensions: whitelist,
        embedding: body.embedding ?? null,
        orchestration: isRecord(body.orchestration) ? body.orchestration : null,
        lastPullAt: ports.now(),
        lastError: null,
        status: 'ok',
      });
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      console.warn('[FoundryPolicy] sync failed (fail-soft):', message);
      useFoundryStore.getState().setPolicy({ lastError: message, status: 'error' });
    }
  }

  let manifestTimer: ReturnType<typeof setInterval> | null = null;
  let policyTimer: ReturnType<typeof setInterval> | null = null;

  function startManifestWorker(): () => void {
    if (manifestTimer) clearInterval(manifestTimer);
    const timer = setInterval(() => void triggerManifestPull(), foundry_interval_ms);
    manifestTimer = timer;
    return () => {
      clearInterval(timer);
      if (manifestTimer === timer) manifestTimer = null;
    };
  }

  function startPolicyWorker(): () => void {
    if (policyTimer) clearInterval(policyTimer);
    const timer = setInterval(() => void triggerPolicyPull(), foundry_interval_ms);
    policyTimer = timer;
    return () => {
      clearInterval(timer);
      if (policyTimer === timer) policyTimer = null;
    };
  }

  return { triggerManifestPull, triggerPolicyPull, pullsSettled, startManifestWorker, startPolicyWorker };
}

export type FoundryService = ReturnType<typeof createFoundryService>;

// The window's one service: its workers, the pulls at each vault change and the turns' waits all
// meet in the same record of pulls under way.
let window_foundry: FoundryService | null = null;
export function windowFoundry(): FoundryService {
  window_foundry ??= createFoundryService();
  return window_foundry;
}

/**
 * Starts the two 15-minute workers once and pulls both at once whenever the open vault changes
 * to a vault (and for the vault already open). Answers the function that stops all of it.
 */
export function startFoundryWorkers(vaultOf: (listener: (vaultPath: string | null) => void) => () => void): () => void {
  const foundry = windowFoundry();
  const stops = [foundry.startManifestWorker(), foundry.startPolicyWorker()];
  const unsubscribe = vaultOf((vaultPath) => {
    if (vaultPath === null) return;
    void foundry.triggerManifestPull();
    void foundry.triggerPolicyPull();
  });
  return () => {
    unsubscribe();
    stops.forEach((stop) => stop());
  };
}
