// A scriptable stand-in for the remote task service and a memory-backed local storage, for the
// tests of creation; each test replaces only the calls its case is about.

import { sha256Hex } from '../repository';
import type { FacetResultMeta } from '../records';
import type { FacetTaskAcceptance } from '../transactions';
import type { FacetSubmitAnswer, FacetTaskSnapshot, FacetTaskStatus } from './facetTaskContract';
import type { FacetResultBytes, FacetTaskSubmission, FacetTaskTransport } from './HttpFacetTaskTransport';

export const fake_acceptance: FacetTaskAcceptance = {
  contract_version: '0.1',
  capability_id: 'image.generate',
  capability_version: '1.0.0',
  manifest_digest: null,
  policy_decision: 'allow',
  policy_ref: 'policy:fake',
};

export async function fakeResultMeta(bytes: Uint8Array, overrides: Partial<FacetResultMeta> = {}): Promise<FacetResultMeta> {
  return {
    contract_version: '0.1',
    mime_type: 'image/png',
    byte_length: bytes.length,
    sha256: await sha256Hex(bytes),
    model_used: 'fake-image-1',
    fallback_taken: false,
    capability_version: '1.0.0',
    policy_decision: 'allow',
    policy_ref: 'policy:fake',
    ...overrides,
  };
}

export function fakeSnapshot(status: FacetTaskStatus, history: unknown[] = [], taskId = 'task_1'): FacetTaskSnapshot {
  return { task_id: taskId, status, result_ref: null, error_message: null, history };
}

export class FakeFacetTaskTransport implements FacetTaskTransport {
  readonly submitted: FacetTaskSubmission[] = [];
  readonly attachedFrom: number[] = [];
  readonly polledFrom: number[] = [];
  readonly cancelled: string[] = [];
  taskId = 'task_1';
  frames: Record<string, unknown>[] = [];
  /** Throws after the frames, as a dropped connection does. */
  breakStream = false;
  pollAnswer: (since: number) => Promise<FacetTaskSnapshot> = async () => fakeSnapshot('done', [], this.taskId);
  cancelAnswer: () => Promise<{ task_id: string; status: FacetTaskStatus }> = async () => ({ task_id: this.taskId, status: 'cancelled' });
  meta: () => Promise<FacetResultMeta>;
  result: () => Promise<FacetResultBytes>;

  constructor(readonly bytes: Uint8Array) {
    this.meta = () => fakeResultMeta(bytes);
    this.result = async () => ({ bytes, contentType: 'image/png', contentLength: bytes.length });
  }

  async submit(request: FacetTaskSubmission): Promise<FacetSubmitAnswer> {
    this.submitted.push(request);
    return { task_id: this.taskId, status: 'pending', idempotent_hit: false, acceptance: fake_acceptance };
  }

  async poll(_taskId: string, sinceSeq: number): Promise<FacetTaskSnapshot> {
    this.polledFrom.push(sinceSeq);
    return this.pollAnswer(sinceSeq);
  }

  async *attach(_taskId: string, sinceSeq: number): AsyncIterable<Record<string, unknown>> {
    this.attachedFrom.push(sinceSeq);
    for (const frame of this.frames) yield frame;
    if (this.breakStream) throw new Error('network connection was lost');
  }

  async cancel(taskId: string): Promise<{ task_id: string; status: FacetTaskStatus }> {
    this.cancelled.push(taskId);
    return this.cancelAnswer();
  }

  fetchMeta(): Promise<FacetResultMeta> {
    return this.meta();
  }

  fetchResult(): Promise<FacetResultBytes> {
    return this.result();
  }
}

export class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}
