// The per-vault record of HTML artifacts: share links and rendered-quality results, kept in
// ".quorvantis/conduit/html-artifacts.json". Every entry is cleaned field by field on read and
// write, so a hand-edited or older file can never smuggle a bad link or path into the page.
// Updates of one vault run one at a time; a failed update does not block the next.

import { fsService, normalizeUiPath } from '../shell';
import { isHtmlArtifactPath } from './htmlArtifacts';

export const MAX_LEDGER_ENTRIES = 256;
export const ledger_relative_path = '.quorvantis/conduit/html-artifacts.json';
const epoch = '1970-01-01T00:00:00.000Z';

export type QualityStatus = 'checking' | 'pass' | 'review_required' | 'fail' | 'error';

export interface HtmlArtifactMetadata {
  readonly path: string;
  readonly external_domains?: readonly string[];
  readonly quality_status?: QualityStatus;
  readonly quality_issues?: readonly string[];
  readonly quality_checked_at?: string;
  readonly quality_repair_count?: 1;
  readonly quality_repair_state?: 'requested' | 'completed';
  readonly share_url?: string;
  readonly share_slug?: string;
  readonly shared_at?: string;
  readonly updated_at: string;
}

const statuses: readonly string[] = ['checking', 'pass', 'review_required', 'fail', 'error'];

export function isLedgerRelativePath(path: unknown): path is string {
  if (typeof path !== 'string' || path === '' || path.length > 1024) return false;
  if (path.startsWith('/') || path.includes('\\') || /^[A-Za-z]:/.test(path)) return false;
  return path.split('/').every((segment) => segment !== '' && segment !== '..');
}

export function isShareSlug(slug: unknown): slug is string {
  return typeof slug === 'string' && /^[A-Za-z0-9_-]{3,160}$/.test(slug);
}

function isDomain(domain: string): boolean {
  const labels = domain.split('.');
  if (labels.length < 2) return false;
  const last = labels[labels.length - 1] ?? '';
  if (last.length < 2 || last.length > 63) return false;
  return labels.every((label) => /^[a-z0-9][a-z0-9-]{0,62}$/.test(label));
}

function isDate(value: unknown): value is string {
  return typeof value === 'string' && !Number.isNaN(Date.parse(value));
}

function distinct<T>(values: readonly T[]): T[] {
  return [...new Set(values)];
}

export function cleanIssueText(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, 240);
}

/** The entry as it may be stored, or null when its path breaks the rules. */
export function cleanLedgerEntry(raw: unknown): HtmlArtifactMetadata | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const entry = raw as Record<string, unknown>;
  if (!isLedgerRelativePath(entry.path) || !isHtmlArtifactPath(entry.path)) return null;
  const out: Record<string, unknown> = { path: entry.path };
  if (Array.isArray(entry.external_domains)) {
    const domains = entry.external_domains
      .filter((d): d is string => typeof d === 'string')
      .map((d) => d.trim().toLowerCase())
      .filter(isDomain);
    out.external_domains = distinct(domains).slice(0, 24);
  }
  const status = typeof entry.quality_status === 'string' && statuses.includes(entry.quality_status) ? entry.quality_status : null;
  if (status) out.quality_status = status;
  if (Array.isArray(entry.quality_issues)) {
    const issues = entry.quality_issues.filter((i): i is string => typeof i === 'string').map(cleanIssueText);
    out.quality_issues = distinct(issues.filter((i) => i !== '')).slice(0, 8);
  }
  if (isDate(entry.quality_checked_at) && status !== 'checking') out.quality_checked_at = entry.quality_checked_at;
  if (entry.quality_repair_count === 1) {
    out.quality_repair_count = 1;
    if (entry.quality_repair_state === 'requested' || entry.quality_repair_state === 'completed') {
      out.quality_repair_state = entry.quality_repair_state;
    }
  }
  if (typeof entry.share_url === 'string' && entry.share_url.startsWith('https://')) out.share_url = entry.share_url.slice(0, 2048);
  if (isShareSlug(entry.share_slug)) out.share_slug = entry.share_slug;
  if (isDate(entry.shared_at)) out.shared_at = entry.shared_at;
  out.updated_at = isDate(entry.updated_at) ? entry.updated_at : epoch;
  return out as unknown as HtmlArtifactMetadata;
}

export type Ledger = Map<string, HtmlArtifactMetadata>;

export function parseLedger(text: string): Ledger {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error('HTML_ARTIFACT_LEDGER_INVALID');
  }
  const record = parsed as { schema_version?: unknown; artifacts?: unknown } | null;
  if (!record || record.schema_version !== 1 || typeof record.artifacts !== 'object' || record.artifacts === null || Array.isArray(record.artifacts)) {
    throw new Error('HTML_ARTIFACT_LEDGER_INVALID');
  }
  const ledger: Ledger = new Map();
  for (const raw of Object.values(record.artifacts).slice(-MAX_LEDGER_ENTRIES)) {
    const entry = cleanLedgerEntry(raw);
    if (entry) ledger.set(entry.path, entry);
  }
  return ledger;
}

export function serializeLedger(ledger: Ledger): string {
  const entries = [...ledger.values()].sort((a, b) => Date.parse(a.updated_at) - Date.parse(b.updated_at)).slice(-MAX_LEDGER_ENTRIES);
  const artifacts: Record<string, HtmlArtifactMetadata> = {};
  for (const entry of entries) artifacts[entry.path] = entry;
  return `${JSON.stringify({ schema_version: 1, artifacts }, null, 2)}\n`;
}

export interface LedgerFiles {
  readText(path: string): Promise<string | null>;
  writeText(path: string, text: string): Promise<void>;
}

const shell_ledger_files: LedgerFiles = {
  async readText(path) {
    if (!(await fsService.exists(path))) return null;
    return fsService.readTextFile(path);
  },
  async writeText(path, text) {
    await fsService.mkdir(path.slice(0, path.lastIndexOf('/')), { recursive: true });
    await fsService.writeTextFile(path, text);
  },
};

const queues = new Map<string, Promise<unknown>>();

function enqueue<T>(vault: string, job: () => Promise<T>): Promise<T> {
  const previous = queues.get(vault) ?? Promise.resolve();
  const run = previous.then(job, job);
  queues.set(
    vault,
    run.catch(() => undefined),
  );
  return run;
}

function ledgerFile(vaultPath: string): string {
  return `${normalizeUiPath(vaultPath)}/${ledger_relative_path}`;
}

async function readLedgerNow(vaultPath: string, files: LedgerFiles): Promise<Ledger> {
  const text = await files.readText(ledgerFile(vaultPath));
  return text === null ? new Map() : parseLedger(text);
}

function checkedPath(path: string): string {
  if (!isLedgerRelativePath(path) || !isHtmlArtifactPath(path)) throw new Error('HTML_ARTIFACT_PATH_INVALID');
  return path;
}

export async function readHtmlArtifactMetadata(vaultPath: string, path: string, files = shell_ledger_files): Promise<HtmlArtifactMetadata | null> {
  // A read waits for the updates queued before it.
  return enqueue(normalizeUiPath(vaultPath), async () => (await readLedgerNow(vaultPath, files)).get(path) ?? null);
}

export function upsertHtmlArtifactMetadata(
  vaultPath: string,
  path: string,
  patch: Partial<HtmlArtifactMetadata>,
  files = shell_ledger_files,
): Promise<HtmlArtifactMetadata> {
  const key = checkedPath(path);
  return enqueue(normalizeUiPath(vaultPath), async () => {
    const ledger = await readLedgerNow(vaultPath, files);
    const merged = { ...ledger.get(key), ...patch, path: key, updated_at: new Date().toISOString() };
    const entry = cleanLedgerEntry(merged);
    if (!entry) throw new Error('HTML_ARTIFACT_METADATA_INVALID');
    ledger.set(key, entry);
    await files.writeText(ledgerFile(vaultPath), serializeLedger(ledger));
    return entry;
  });
}

export function clearHtmlArtifactShareMetadata(vaultPath: string, path: string, files = shell_ledger_files): Promise<HtmlArtifactMetadata> {
  const key = checkedPath(path);
  return enqueue(normalizeUiPath(vaultPath), async () => {
    const ledger = await readLedgerNow(vaultPath, files);
    const old = ledger.get(key);
    if (!old) throw new Error('HTML_ARTIFACT_METADATA_MISSING');
    const { share_url: _url, share_slug: _slug, shared_at: _at, ...rest } = old;
    const entry = { ...rest, updated_at: new Date().toISOString() };
    ledger.set(key, entry);
    await files.writeText(ledgerFile(vaultPath), serializeLedger(ledger));
    return entry;
  });
}
