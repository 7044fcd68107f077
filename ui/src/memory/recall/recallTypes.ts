// Records of the Radiza Devu's conversational recall: the plan of a question as the recall views
// read it, the phases of one recall, the views a result can be shown as, and a pinned view.
//
// The plan's shape is the search feature's (its retrieval agent writes it). The search feature
// builds on memory, so these views cannot import its types; they name the fields they read, and
// the search feature's plans fit them as they are.

export type RecallModality = 'image' | 'audio' | 'video' | 'document';

export const recall_modalities: readonly RecallModality[] = ['image', 'audio', 'video', 'document'];

export interface RecallTimeRange {
  /** ISO 8601. */
  readonly from: string;
  readonly to: string;
  /** The words of the question that named the range. */
  readonly label: string;
}

/** A confidence band; the planner writes one side, a stored view may hold both. */
export interface RecallConfidenceBand {
  readonly min?: number;
  readonly max?: number;
}

export interface RecallFilters {
  readonly time_range?: RecallTimeRange;
  readonly domain_raw?: string;
  readonly project_raw?: string;
  readonly artifact_type?: 'crystal' | 'all';
  readonly confidence_band?: RecallConfidenceBand;
  readonly status_raw?: string;
}

export type RecallFilterKey = keyof RecallFilters;

export const recall_filter_keys: readonly RecallFilterKey[] = ['time_range', 'domain_raw', 'project_raw', 'artifact_type', 'confidence_band', 'status_raw'];

/** What the recall views read of a retrieval plan. */
export interface RecallPlan {
  readonly query: string;
  readonly profiles: readonly string[];
  readonly intent: 'tag' | 'navigation' | 'modal_semantic' | 'semantic';
  readonly tag?: string;
  readonly navigation_query?: string;
  readonly modality_hint?: RecallModality;
  readonly filters: RecallFilters;
}

export const default_recall_profiles: readonly string[] = ['default_search'];

/**
 * idle → compiling (the plan is read) → recalling (the core recalls) → done, or error from either
 * step. `submit` starts at compiling; removing a filter, clearing the modality and loading a
 * pinned view start at recalling with the plan they already hold.
 */
export type RecallPhase = 'idle' | 'compiling' | 'recalling' | 'done' | 'error';

/** "settings_missing", "recall_failed" or a retrieval agent's error code. */
export type RecallDiagnosticCode = 'settings_missing' | 'recall_failed' | 'backend_rejected' | 'sse_parse_failed' | 'transport_failed';

export type SynthesisKind = 'digest' | 'evolution';

export type RecallViewKind = 'synthesis' | 'multimodal' | 'island' | 'timeline' | 'filter' | 'semantic';

/** A query with its filters (and its synthesis, when it had one) kept in the vault. */
export interface PinnedView {
  /** "view-" and letters, digits, "_" or "-"; the file is the id with ".yaml". */
  readonly id: string;
  /** At most 200 characters. */
  readonly title: string;
  readonly query: string;
  readonly filters: RecallFilters;
  readonly modality?: RecallModality;
  readonly profiles: readonly string[];
  readonly synthesisKind?: SynthesisKind;
  /** The synthesis as JSON text. */
  readonly synthesis_json?: string;
  readonly created_at: string;
  readonly updated_at: string;
}
