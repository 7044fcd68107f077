// The recall records the media engine reads, from the shell's command types.

export type { RecallRequestRecord, RecallResponse } from '../../shell';
export type { RemoteSettings as RemoteSettingsLike } from '../../remote';
