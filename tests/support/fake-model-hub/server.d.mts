// Types of the fake model hub, for tests written in TypeScript.

export declare const REPOSITORY_PATH: string;

export interface HubRequest {
  method: string | undefined;
  path: string;
  /** The Range header as sent, or null. */
  range: string | null;
}

export interface FakeModelHub {
  readonly log: HubRequest[];
  setFile(name: string, bytes: Uint8Array): void;
  removeFile(name: string): void;
  hold(name: string, afterBytes: number): Promise<void>;
  release(name: string): void;
  /** Listens on 127.0.0.1 and resolves to the base address, without a trailing "/". */
  listen(port?: number): Promise<string>;
  close(): Promise<void>;
}

export declare function createFakeModelHub(): FakeModelHub;
