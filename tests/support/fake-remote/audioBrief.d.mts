export declare const AUDIO_BRIEF_TITLE: string;
export declare const AUDIO_BRIEF_SCRIPT: string;
export declare function mp3Seconds(data: Uint8Array): number;
export declare function makeBriefMp3(folder: string): string;
