// Base address and headers of remote calls. The clients differ in how they treat a trailing "/"
// on the base (the chat keeps it as it stands, media creation strips one, the flow task list all
// of them), and those differences are part of their contracts, so each names its own style.

import { default_server_url } from '../shell';
import type { RemoteSettings } from './remoteTypes';

export type BaseStyle = 'as_is' | 'strip_one' | 'strip_all';

export function baseUrlFor(settings: RemoteSettings, style: BaseStyle = 'as_is'): string {
  const configured = typeof settings.serverUrl === 'string' ? settings.serverUrl : '';
  let base = configured !== '' ? configured : default_server_url;
  if (style === 'strip_one' && base.endsWith('/')) base = base.slice(0, -1);
  if (style === 'strip_all') base = base.replace(/\/+$/, '');
  return base;
}

export interface HeaderOptions {
  /** The request carries a JSON body. */
  readonly json?: boolean;
  readonly clientVersion?: string | null;
}

export function remoteHeaders(settings: RemoteSettings, options: HeaderOptions = {}): Record<string, string> {
  const headers: Record<string, string> = { Authorization: `Bearer ${settings.apiKey ?? ''}` };
  if (options.json) headers['Content-Type'] = 'application/json';
  if (options.clientVersion) headers['X-Quorvantis-Client-Version'] = options.clientVersion;
  return headers;
}

/** The query parameters of the task routes; each is added only when it says something. */
export interface TaskQuery {
  /** Sent only when positive. */
  readonly sinceSeq?: number;
  /** `keep=1`: fetch without consuming. */
  readonly keep?: boolean;
  readonly namespace?: 'master' | 'sanctum' | null;
}

export function taskQuery(query: TaskQuery = {}): string {
  const params = new URLSearchParams();
  if (typeof query.sinceSeq === 'number' && query.sinceSeq > 0) params.set('since_seq', String(query.sinceSeq));
  if (query.keep) params.set('keep', '1');
  if (query.namespace === 'master' || query.namespace === 'sanctum') params.set('namespace', query.namespace);
  const text = params.toString();
  return text === '' ? '' : `?${text}`;
}

/** "/api/task/{id}/{route}" with the id percent-encoded. */
export function taskPath(taskId: string, route: string, query: TaskQuery = {}): string {
  return `/api/task/${encodeURIComponent(taskId)}/${route}${taskQuery(query)}`;
}

/** The JSON body of an error answer, or null when it has none. */
export async function readErrorBody(response: Response): Promise<Record<string, unknown> | null> {
  try {
    const text = await response.text();
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function textField(record: Record<string, unknown> | null, key: string): string | null {
  const value = record?.[key];
  return typeof value === 'string' && value !== '' ? value : null;
}
