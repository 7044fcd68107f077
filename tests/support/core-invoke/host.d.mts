// Types of the core host, for tests written in TypeScript.
export declare const defaultBinary: string;

/** The process environment with every folder of the application moved below `home`. */
export declare function isolatedEnvironment(home: string): Record<string, string | undefined>;

export interface CoreHost {
  /** The throw-away home every folder of the core is redirected into. */
  readonly home: string;
  /** Resolves with the command's answer, rejects with its error value (a text or a record). */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  close(): Promise<void>;
}

/** `home`: the data folders of another core process, used as they are and kept at close. */
export declare function startCoreHost(options?: { binary?: string; home?: string }): CoreHost;

export interface TempVault {
  readonly path: string;
  remove(): void;
}

export declare function createTempVault(files?: Record<string, string>): TempVault;
export declare function writeVaultFile(absolutePath: string, text: string): void;
export declare function readVaultBytes(absolutePath: string): Uint8Array;
export declare function readVaultText(absolutePath: string): string;
export declare function vaultFileExists(absolutePath: string): boolean;
