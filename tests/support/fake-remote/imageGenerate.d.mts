// Types of the fake's "image.generate", for tests written in TypeScript.

export declare const IMAGE_GENERATE: string;
export declare const IMAGE_CAPABILITY_VERSION: string;
export declare const IMAGE_POLICY_REF: string;
export declare const IMAGE_OVERSIZE_LENGTH: number;

/** The 64 × 64 PNG the fake answers for a prompt. */
export declare function fakePng(prompt: string): Uint8Array;
export declare function fakeImageMeta(png: Uint8Array, options?: { wrongSha256?: boolean }): Record<string, unknown>;
export declare function imageGenerateDescriptor(): Record<string, unknown>;
export declare function imageGenerateAcceptance(): Record<string, unknown>;
