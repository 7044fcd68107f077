// Pure helpers over the speech-model rows: sizes for people, tiers for the transcription command, and
// which installed model a recording uses.

export interface LocalModelInfo {
  id: string;
  family: string;
  label: string;
  sizeBytes: number;
  installed: boolean;
  installedBytes: number | null;
  partialBytes: number | null;
  desktopOnly: boolean;
  recommended: boolean;
}

export const transcription_model_order = ['whisper-large-v3-turbo', 'whisper-small'] as const;

export function modelIdToTier(id: string): string {
  return id.replace(/^whisper-/, '').replace(/-/g, '_');
}

export function formatModelSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '—';
  if (bytes >= 1e9) {
    const gb = bytes / 1e9;
    return `${gb < 10 ? gb.toFixed(1) : Math.round(gb).toString()} GB`;
  }
  return `${Math.round(bytes / 1e6)} MB`;
}

/** The stored choice, else the recommended installed model, else the first installed one. */
export function chooseActiveModelId(models: readonly LocalModelInfo[], storedId: string | null): string | null {
  if (storedId !== null) return storedId;
  const installed = models.filter((m) => m.installed);
  return (installed.find((m) => m.recommended) ?? installed[0])?.id ?? null;
}

/**
 * The model a transcription uses: the active one when installed, else the first installed in the
 * preferred order. Null means no usable model (including an active model outside the known two).
 */
export function pickTranscriptionModel(installedIds: readonly string[], activeId: string | null): string | null {
  const chosen = activeId !== null && installedIds.includes(activeId) ? activeId : transcription_model_order.find((id) => installedIds.includes(id));
  return chosen !== undefined && (transcription_model_order as readonly string[]).includes(chosen) ? chosen : null;
}
