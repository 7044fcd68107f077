// Types of the fake remote service, for tests written in TypeScript.
import type { Server } from 'node:http';

export declare const TEST_KEY: string;
export declare const EMBEDDING_DIMENSION: number;
export declare const EMBEDDING_MODEL_ID: string;

/** One frame of a task as the stream and the poll history carry it. */
export interface TaskFrame {
  seq?: number | null;
  type: string;
  [field: string]: unknown;
}

/** An answer given instead of the service's own, once, in queue order. */
export interface EndpointAnswer {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  delay_ms?: number;
  /** Never answer. */
  hang?: boolean;
  /** Close the connection without an answer. */
  destroy?: boolean;
  /** Let the service answer this request (after `delay_ms`). */
  pass?: boolean;
}

export interface TaskFinal {
  status?: 'done' | 'failed' | 'cancelled' | 'requires_action';
  result?: unknown;
  result_text?: string;
  result_base64?: string;
  content_type?: string;
  result_ref?: string | null;
  error_message?: string | null;
  title_watch?: { status: 'ready' | 'closed' | 'expired'; expires_at: string } | null;
  aux?: Record<string, { result?: unknown; result_text?: string; result_base64?: string; content_type?: string }>;
  /** The frame that ends the stream; null for none. Default by status. */
  closing_frame?: TaskFrame | null;
  delay_ms?: number;
  /** Stay running until the control route finishes the task. */
  hold?: boolean;
}

/** The script of the next submitted task that matches `name` (and `step_n`, `nonce` when given). */
export interface TaskScript {
  name?: string;
  step_n?: number;
  nonce?: string;
  frames?: Array<{ delay_ms?: number; frame?: TaskFrame; drop_stream?: boolean }>;
  stream?: { status?: number; drop_after?: number; duplicate?: number[] };
  final?: TaskFinal;
  total_steps?: number;
  poll?: EndpointAnswer[];
  result?: EndpointAnswer[];
  stream_answers?: EndpointAnswer[];
  /** Knobs of an "image.generate" task (imageGenerate.mjs). */
  image?: ImageGenerateKnobs;
}

export interface ImageGenerateKnobs {
  hold?: boolean;
  late_done?: boolean;
  late_done_delay_ms?: number;
  wrong_sha256?: boolean;
  oversize_length?: boolean;
  result_404?: boolean;
  drop_stream?: boolean;
}

export interface FakeRemote {
  readonly server: Server;
  reset(): void;
  /** Listens on 127.0.0.1 and resolves to the base address, without a trailing "/". */
  listen(port?: number): Promise<string>;
  close(): Promise<void>;
}

export declare function createFakeRemote(options?: { seed?: number; audioBriefFile?: string }): FakeRemote;
export declare function defaultManifest(): { capabilities: unknown[]; count: number; protocol_version: string; generated_at: string };
export declare function defaultPolicy(): Record<string, unknown>;
