// The retrieval agent: turns the user's words into a plan before recall. The sidebar's search
// takes the rule plan at once; a conversational query also gets filters (time range, domain,
// project, artifact type, confidence band, status), read by the rules or, when the settings
// reach the service, from the model's slots.

import { generateChatBillingEventId, type RemoteSettings } from '../remote';
import type { AiToolRequest, RecallRequestRecord, RecallResponse } from '../shell';
import {
  compileRulePlan,
  default_profiles,
  planReason,
  ruleFilters,
  unverified_band,
  verified_band,
  withModality,
  type PlanFilters,
  type SearchPlan,
} from './searchPlan';
import { extractSlots, type QuerySlots, type SlotPorts } from './slotExtraction';
import { parseTimeRange } from './timeRange';

/** The recall client a plan runs through (the page's one recall client in the app). */
export interface PlanRecall {
  recall(request: RecallRequestRecord, vaultPath: string, settings: RemoteSettings): Promise<RecallResponse>;
}

export interface RetrievalAgentPorts extends SlotPorts {
  readonly recall: PlanRecall;
}

export interface SearchCompileOptions {
  readonly mode: 'search';
  readonly profiles?: readonly string[];
}

export interface ConversationalCompileOptions {
  readonly mode?: 'conversational';
  readonly profiles?: readonly string[];
  /** With settings the model reads the slots; without, the rules read the filters. */
  readonly settings?: RemoteSettings;
  readonly now?: Date;
  readonly billingEventId?: string;
}

export const search_recall_limit = 50;

type MutableFilters = { -readonly [K in keyof PlanFilters]?: PlanFilters[K] };

function slotFilters(slots: QuerySlots, now: Date): PlanFilters {
  const filters: MutableFilters = {};
  if (slots.domain) filters.domain_raw = slots.domain;
  if (slots.project) filters.project_raw = slots.project;
  if (slots.time_phrase) {
    const found = parseTimeRange(slots.time_phrase, now);
    if (found) filters.time_range = { ...found, label: slots.time_phrase };
  }
  if (slots.artifact_type) filters.artifact_type = slots.artifact_type;
  if (slots.status) filters.status_raw = slots.status;
  if (slots.verified) filters.confidence_band = slots.verified === 'unverified' ? unverified_band : verified_band;
  return filters;
}

function withFilters(plan: SearchPlan, filters: PlanFilters, compiledBy: SearchPlan['compiled_by']): SearchPlan {
  return { ...plan, filters, compiled_by: compiledBy, reason: planReason(plan.query, filters, plan.modality_hint) };
}

/** The assistant's recall request for a plan: the plan's words and profiles, the tool's protocol and limit. */
export function aiRecallRequest(plan: Pick<SearchPlan, 'query' | 'profiles'>, request: AiToolRequest): AiToolRequest {
  const out: Record<string, unknown> = { protocol_version: request.protocol_version, query: plan.query, profiles: [...plan.profiles] };
  if (request.limit !== undefined) out.limit = request.limit;
  return out;
}

export function createRetrievalAgent(ports: RetrievalAgentPorts) {
  async function conversational(query: string, options: ConversationalCompileOptions): Promise<SearchPlan> {
    const plan = compileRulePlan(query, options.profiles ?? default_profiles, false);
    const now = options.now ?? new Date();
    if (options.settings) {
      const slots = await extractSlots(ports, options.settings, query, options.billingEventId ?? generateChatBillingEventId());
      const merged = slots.modality ? withModality(plan, slots.modality) : plan;
      return withFilters(merged, slotFilters(slots, now), 'rules+model');
    }
    const filters: MutableFilters = { ...ruleFilters(query) };
    const time = parseTimeRange(query, now);
    if (time) filters.time_range = time;
    return withFilters(plan, filters, 'rules');
  }

  function compile(query: string, options: SearchCompileOptions): SearchPlan;
  function compile(query: string, options?: ConversationalCompileOptions): Promise<SearchPlan>;
  function compile(query: string, options: SearchCompileOptions | ConversationalCompileOptions = {}): SearchPlan | Promise<SearchPlan> {
    if (options.mode === 'search') return compileRulePlan(query, options.profiles ?? default_profiles, true);
    return conversational(query, options);
  }

  return {
    compile,
    retrieve(plan: SearchPlan, settings: RemoteSettings, vaultPath: string): Promise<RecallResponse> {
      return ports.recall.recall({ protocol_version: 'cfp/0.1', query: plan.query, profiles: plan.profiles, limit: search_recall_limit }, vaultPath, settings);
    },
    /** Runs the assistant's recall (`recallForAi`) with the plan's words and profiles. */
    retrieveForAi<R>(plan: SearchPlan, request: AiToolRequest, recallForAi: (request: AiToolRequest) => Promise<R>): Promise<R> {
      return recallForAi(aiRecallRequest(plan, request));
    },
  };
}

export type RetrievalAgentService = ReturnType<typeof createRetrievalAgent>;
