// The page's context continuity: the atlas through the shell's file access, maintenance tasks
// through the page's chat task service, and the chat's hooks: a turn's session and terminals,
// its continuity decision (waited for while the turn lives, resumed from its stored continuation
// after a reload), the base index after every save, maintenance when a conversation opens, the
// continuity menu, and the retirement of a deleted conversation's atlas.
//
// Every write of one conversation's atlas from this page goes through the owner's queue, so a
// turn's opening never interleaves with a maintenance run or a choice of the same conversation.

import { t } from '../../i18n';
import { shellFS, useAppStore } from '../../shell';
import { namespaceForPath } from '../../memory';
import type { RemoteSettings } from '../../remote';
import type { EgressGuard, HandlerEnvironment, ScopeSource } from '../capabilities';
import {
  ATLAS_CHANGED_EVENT,
  atlasActiveStepId,
  atlasConversation,
  COLD_MAINTENANCE_MESSAGE,
  contextContinuityDecisionRequest,
  continuityDecisionLabels,
  continuityOwnerOf,
  continuityStepLine,
  createChatOrdinalAtlas,
  isContinuityOptionId,
  lastFinishedAnswer,
  openContinuitySession,
  parseContextContinuityPlan,
  prepareTurnContinuity,
  queueForOwner,
  readContinuityPolicy,
  rebuildContinuityFromHistory,
  refreshBaseIndex,
  resolveContinuityConflict,
  resumeContextIndexMaintenance,
  retireAtlas,
  runContextIndexMaintenance,
  setContinuityPolicy,
  useContinuityStore,
  withStepLine,
  type AtlasChangedDetail,
  type AtlasFiles,
  type ContextContinuitySession,
  type ContextContinuityPlan,
  type ContinuityOwner,
  type ContinuityPolicy,
  type MaintenancePorts,
} from '../continuity';
import { CHAT_MODELS, useChatStore } from '../conversation';
import type { ContinuityPorts, ToolResultEntry } from '../loop';
import type { ChatTaskService, ContinuityResumeRecord } from '../task';
import { buildChatPayload, driveAnswer, RECOVERING_TEXT, RECOVERY_FAILED_TEXT, type RunningTurn, type TurnPorts } from '../turn';
import { DECISION_UNAVAILABLE_TEXT, DecisionUnavailableError, type DecisionContinuation } from './decisionCard';
import { upsertFlowPresentationRecord } from '../flow/flowRecords';
import { registerChatOrdinalAtlas } from '../steps/stepEvidence';

export const RESOLVED_NOTICE_MS = 5000;
export const MENU_ERROR_NOTICE_MS = 7000;
export const RECOVERY_NOTICE_MS = 8000;

/** What a resumed turn's ports are made with: the continuation's own run, as it was submitted. */
export interface ResumedTurnOptions {
  readonly billingEventId: string;
  readonly capabilities: readonly unknown[];
  readonly offerCapabilities: boolean;
  readonly scopeSource: ScopeSource;
  readonly continuity: TurnContinuity;
}

export interface PageContinuityDeps {
  tasks(): ChatTaskService;
  settings(): RemoteSettings;
  readonly egress: EgressGuard;
  /** The ports of a turn on the page; with `resumed`, of a turn resumed from its continuation. */
  turnPorts(resumed?: ResumedTurnOptions): TurnPorts;
  readonly files?: AtlasFiles;
}

/** One turn's continuity: the session it is sent with, its tools, terminals and decision. */
export interface TurnContinuity {
  prepare(payload: Record<string, unknown>): Promise<Record<string, unknown>>;
  adopt(session: ContextContinuitySession): void;
  capabilityAvailable(capabilityId: string): boolean;
  environment(): Pick<HandlerEnvironment, 'contextAtlasSource' | 'contextRehydrationSource'>;
  onTurnResult(output: Record<string, unknown>, step: { stepN: number; billingEventId: string }, answerId: string): Promise<void>;
  onContextStateExpired(answerId: string): Promise<void>;
  ports(answerId: string, signal: AbortSignal): ContinuityPorts;
}

interface Resumable {
  readonly plan: ContextContinuityPlan;
  readonly record: ContinuityResumeRecord;
  readonly answerId: string;
  readonly vaultPath: string;
  readonly chatFilename: string;
  /** The save of the note with the waiting card, which a choice waits for. */
  readonly kept: Promise<void>;
}

type LiveChoice = (optionId: string) => Promise<() => void>;
/** What the live turn goes on with: the chosen option, and the larger model it may name. */
type LiveAnswer = { option_id: string; requested_model?: string; requested_effort?: string };

const context_tools = new Set(['conduit.context.lookup', 'conduit.context.rehydrate']);

function abortError(): Error {
  const error = new Error('chat turn aborted');
  error.name = 'AbortError';
  return error;
}

export function createPageContinuity(deps: PageContinuityDeps) {
  const files: AtlasFiles = deps.files ?? shellFS;
  // From here on a step's chat ordinal evidence is checked against this page's atlas.
  registerChatOrdinalAtlas(createChatOrdinalAtlas(files));
  const live = new Map<string, LiveChoice>();
  const resumable = new Map<string, Resumable>();
  const recoveries = new Set<Promise<void>>();
  let lastTurnPayload: Record<string, unknown> | null = null;

  function maintenancePorts(): MaintenancePorts {
    const tasks = deps.tasks();
    // The run's flow record belongs to the vault the maintenance started in.
    const vaultPath = useAppStore.getState().vaultPath;
    return {
      files,
      upsertFlow: async (record) => void (await upsertFlowPresentationRecord(vaultPath, record)),
      submit: (settings, params, namespace) =>
        tasks.submitTask(settings, 'conduit.context.index', params, { namespace, fallback: (status) => `Context Atlas maintenance submit failed (${status})` }),
      poll: (settings, taskId) => tasks.pollChatTask(settings, taskId, 0),
      fetchResult: (settings, taskId) => tasks.fetchChatResult(settings, taskId),
      consumeResult: (settings, taskId) => tasks.consumeChatResult(settings, taskId),
      cancel: (settings, taskId) => tasks.cancelChatTask(settings, taskId),
      activate: (settings, request) => tasks.activateContextAtlas(settings, request),
      isBlockedForCloud: (path) => deps.egress.isBlockedForCloud(path),
      namespaceForPath,
      models: CHAT_MODELS,
      wait: (ms) => tasks.wait(ms),
      isVisible: () => typeof document === 'undefined' || document.visibilityState !== 'hidden',
      announce(detail) {
        if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent<AtlasChangedDetail>(ATLAS_CHANGED_EVENT, { detail }));
      },
    };
  }

  const currentNote = (): { vaultPath: string; chatFilename: string } | null => {
    const vaultPath = useAppStore.getState().vaultPath;
    const chatFilename = useChatStore.getState().currentChatFilename;
    return vaultPath && chatFilename ? { vaultPath, chatFilename } : null;
  };

  function save(): Promise<string> {
    return deps.turnPorts().saveConversation();
  }

  function addStep(answerId: string, kind: 'distilled' | 'refreshed', id: string): void {
    const chat = useChatStore.getState();
    const message = chat.messages.find((entry) => entry.id === answerId);
    if (!message) return;
    const steps = withStepLine(message, continuityStepLine(kind, id, message.content.length));
    if (steps) chat.updateMessage(answerId, { narrativeActions: steps });
  }

  function showNotice(text: string, ms: number): void {
    useChatStore.getState().setMemoryIndicator({ label: text, loaded: false });
    setTimeout(() => {
      if (useChatStore.getState().memoryIndicator?.label === text) useChatStore.getState().setMemoryIndicator(null);
    }, ms);
  }

  function coldPayload(): Record<string, unknown> {
    return buildChatPayload({ ...deps.turnPorts().promptParts(), message: COLD_MAINTENANCE_MESSAGE, history: [], offerTools: false, narrate: false });
  }

  async function ownerOf(vaultPath: string, chatFilename: string): Promise<ContinuityOwner | null> {
    const owner = await continuityOwnerOf(files, vaultPath, chatFilename);
    return owner.contextSessionId === null ? null : owner;
  }

  const retained = (error: unknown) => console.warn('[Context Atlas] background maintenance retained for retry:', error);

  // ---- One turn ----

  function beginTurn(): TurnContinuity {
    let session: ContextContinuitySession | null = null;
    let sources: ReturnType<TurnContinuity['environment']> | null = null;
    return {
      async prepare(payload) {
        const note = currentNote();
        if (!note) throw new Error('Chat context_session_id is missing');
        const owner = await continuityOwnerOf(files, note.vaultPath, note.chatFilename);
        lastTurnPayload = payload;
        session = await prepareTurnContinuity(maintenancePorts(), { settings: deps.settings(), owner, basePayload: payload });
        const prompt = typeof payload.system_prompt === 'string' ? payload.system_prompt : undefined;
        return session.payloadFields(prompt);
      },
      adopt(opened) {
        session = opened;
      },
      capabilityAvailable(id) {
        if (!context_tools.has(id)) return true;
        // The tools are offered as the turn's handlers were given them: an atlas activated during
        // the turn serves from the next turn on.
        if (sources)
          return id === 'conduit.context.lookup'
            ? sources.contextAtlasSource !== null
            : sources.contextAtlasSource !== null || sources.contextRehydrationSource !== null;
        return session ? session.capabilityAvailable(id) : false;
      },
      environment() {
        sources = { contextAtlasSource: session?.contextAtlasSource() ?? null, contextRehydrationSource: session?.contextRehydrationSource() ?? null };
        return sources;
      },
      async onTurnResult(output, step, answerId) {
        if (!session || output.terminal === undefined) return;
        const opened = session;
        try {
          const accepted = await queueForOwner(opened.owner, () =>
            opened.acceptTerminal({
              settings: deps.settings(),
              billingEventId: step.billingEventId,
              stepN: step.stepN,
              taskId: typeof output.task_id === 'string' ? output.task_id : null,
              terminal: output.terminal,
            }),
          );
          if (accepted.kind === 'atlas') addStep(answerId, 'distilled', atlasActiveStepId(opened.manifest.conversation_ref_sha256, opened.manifest.revision));
          if (accepted.kind === 'legacy') addStep(answerId, 'distilled', `context_distilled_${accepted.artifactId}`);
        } catch (error) {
          // The answer stands as it came; its context result is unusable and nothing was stored.
          console.warn('[Context Atlas] turn terminal rejected:', error);
        }
      },
      async onContextStateExpired(answerId) {
        const opened = session;
        if (!opened) return;
        if (await queueForOwner(opened.owner, () => opened.expireLegacyContext()))
          addStep(answerId, 'refreshed', `context_refreshed_${Date.now().toString(36)}`);
      },
      ports(answerId, signal) {
        // The loop sees the plan's id and larger option; the card is built from the whole plan.
        const plans = new Map<string, ContextContinuityPlan>();
        return {
          parsePlan(value) {
            const plan = parseContextContinuityPlan(value);
            plans.set(plan.decision_id, plan);
            return { decision_id: plan.decision_id, ...(plan.larger_model_option ? { larger_model_option: plan.larger_model_option.option_id } : {}) };
          },
          async decide(parsed) {
            const opened = session;
            const plan = plans.get(parsed.decision_id);
            if (!opened || !plan) throw new Error('[loop] context continuity decision has no product host');
            return decideLive(opened, plan, answerId, signal);
          },
        };
      },
    };
  }

  /** Shows the card on the answer, keeps it in the note and waits for the user's choice. */
  async function decideLive(session: ContextContinuitySession, plan: ContextContinuityPlan, answerId: string, signal: AbortSignal): Promise<LiveAnswer> {
    const request = contextContinuityDecisionRequest(plan, continuityDecisionLabels());
    if (signal.aborted) throw abortError();
    let settle!: { resolve: (answer: LiveAnswer) => void; reject: (error: Error) => void };
    const chosen = new Promise<LiveAnswer>((resolve, reject) => (settle = { resolve, reject }));
    // A stop during the save below rejects the choice before it is returned; the caller still gets it.
    chosen.catch(() => undefined);
    const onAbort = () => {
      live.delete(plan.decision_id);
      settle.reject(abortError());
    };
    signal.addEventListener('abort', onAbort, { once: true });
    // The card can be chosen the moment it shows, while the note is still being saved with it: its
    // continuation is registered in the same step as the card, and a choice waits for that save,
    // so the note keeps the waiting card before it keeps the selection.
    useChatStore.getState().updateMessage(answerId, { pendingDecision: { request, selection: null }, isStreaming: false });
    const kept = save();
    live.set(plan.decision_id, async (optionId) => {
      if (!isContinuityOptionId(optionId)) throw new Error('Context continuity option is invalid');
      await kept;
      if (signal.aborted) throw abortError();
      await queueForOwner(session.owner, () => session.select(optionId, plan));
      return () => {
        live.delete(plan.decision_id);
        signal.removeEventListener('abort', onAbort);
        useChatStore.getState().updateMessage(answerId, { isStreaming: true });
        const larger = plan.larger_model_option?.option_id === optionId ? plan.larger_model_option : undefined;
        settle.resolve({ option_id: optionId, ...(larger ? { requested_model: larger.model, requested_effort: larger.effort } : {}) });
      };
    });
    try {
      await kept;
    } catch (error) {
      live.delete(plan.decision_id);
      signal.removeEventListener('abort', onAbort);
      throw error;
    }
    return chosen;
  }

  // ---- After a reload ----

  /** The card of a turn that waited for the user when the page went away, and its continuation. */
  async function showRecoveredDecision(answerId: string, output: Record<string, unknown>, record: ContinuityResumeRecord): Promise<void> {
    const note = currentNote();
    try {
      if (!note) throw new Error('Chat context_session_id is missing');
      const plan = parseContextContinuityPlan(output.context_continuity_plan);
      const request = contextContinuityDecisionRequest(plan, continuityDecisionLabels());
      const text = typeof output.response_text === 'string' ? output.response_text : '';
      // As on the live card: the continuation is registered with the card and waits for its save.
      useChatStore.getState().updateMessage(answerId, { content: text, isStreaming: false, pendingDecision: { request, selection: null } });
      const kept = save().then(() => undefined);
      resumable.set(plan.decision_id, { plan, record, answerId, ...note, kept });
      try {
        await kept;
      } catch (error) {
        resumable.delete(plan.decision_id);
        throw error;
      }
    } catch (error) {
      console.warn('[Context Atlas] waiting choice not recovered:', error);
      showNotice(t('chat.context_verification_failed'), RECOVERY_NOTICE_MS);
      useChatStore.getState().updateMessage(answerId, { content: RECOVERING_TEXT, isStreaming: false });
      await save().catch(() => undefined);
    }
  }

  /** The terminal of a result recovered after a reload, accepted by a freshly opened session of its note. */
  async function acceptRecoveredTerminal(
    answerId: string | null,
    output: Record<string, unknown>,
    meta: { billingEventId: string | null; stepN: number | null; chatFilename: string | null },
  ): Promise<void> {
    const vaultPath = useAppStore.getState().vaultPath;
    const chatFilename = meta.chatFilename ?? useChatStore.getState().currentChatFilename;
    if (output.terminal === undefined || !vaultPath || !chatFilename) return;
    try {
      const owner = await ownerOf(vaultPath, chatFilename);
      if (!owner) return;
      const accepted = await queueForOwner(owner, async () => {
        const session = await openContinuitySession(maintenancePorts(), owner);
        const kind = await session.acceptTerminal({
          settings: deps.settings(),
          billingEventId: meta.billingEventId,
          stepN: meta.stepN,
          taskId: typeof output.task_id === 'string' ? output.task_id : null,
          terminal: output.terminal,
        });
        return { kind, manifest: session.manifest };
      });
      if (answerId !== null && accepted.kind.kind === 'atlas') {
        addStep(answerId, 'distilled', atlasActiveStepId(accepted.manifest.conversation_ref_sha256, accepted.manifest.revision));
      }
    } catch (error) {
      console.warn('[Context Atlas] turn terminal rejected:', error);
    }
  }

  function resumeTurn(waiting: Resumable, optionId: string, session: ContextContinuitySession): RunningTurn {
    const { record, plan, answerId } = waiting;
    const continuity = beginTurn();
    continuity.adopt(session);
    const submit = record.submit;
    const ports = deps.turnPorts({
      billingEventId: record.billing_event_id,
      capabilities: submit.capabilities ?? [],
      offerCapabilities: submit.offer_capabilities !== false,
      scopeSource: (submit.scope_source as ScopeSource | undefined) ?? { boundProjectId: null, memberAbsPaths: [], snapshotAvailable: true },
      continuity,
    });
    const prompt = typeof record.payload.system_prompt === 'string' ? record.payload.system_prompt : undefined;
    const larger = plan.larger_model_option?.option_id === optionId ? plan.larger_model_option : undefined;
    const controller = new AbortController();
    useChatStore.getState().updateMessage(answerId, { isStreaming: true });
    const done = driveAnswer({
      ports,
      runId: record.run_id,
      answerId,
      payload: { ...record.payload, ...session.payloadFields(prompt) },
      start: {
        kind: 'continuity_resume',
        step_n: submit.step_n,
        tool_results: submit.tool_results as readonly ToolResultEntry[],
        finalize_without_tools: submit.finalize_without_tools,
        plan: { decision_id: plan.decision_id, ...(plan.larger_model_option ? { larger_model_option: plan.larger_model_option.option_id } : {}) },
        option_id: optionId,
        ...(larger ? { requested: { model: larger.model, effort: larger.effort } } : {}),
        task_id: record.task_id,
      },
      approvals: [],
      titlingOpen: false,
      signal: controller.signal,
      prefix: '',
      keptTaskIds: [],
      repairBudget: 1,
    }).then(async (end) => {
      if (end.kind === 'failed') {
        useChatStore.getState().updateMessage(answerId, { content: RECOVERY_FAILED_TEXT, isStreaming: false });
        await save().catch(() => undefined);
      }
      return end;
    });
    return { stop: () => controller.abort(), done };
  }

  /**
   * The recovery of the turn a closed page left: the note it opens can show a waiting card before
   * the recovery has found that card's continuation, so a choice made meanwhile waits for it.
   */
  function recovering(recovery: Promise<unknown>): void {
    const settled = recovery.then(
      () => undefined,
      () => undefined,
    );
    recoveries.add(settled);
    void settled.then(() => recoveries.delete(settled));
  }

  /** What a choice on the card of `decisionId` runs, or undefined when nothing waits for it. */
  function continuationFor(decisionId: string, track: (turn: RunningTurn) => void): DecisionContinuation | undefined {
    const found = foundContinuation(decisionId, track);
    if (found || recoveries.size === 0) return found;
    const pending = Promise.all(recoveries);
    return async (request, optionId) => {
      await pending;
      const later = foundContinuation(decisionId, track);
      if (!later) throw new DecisionUnavailableError(DECISION_UNAVAILABLE_TEXT);
      return later(request, optionId);
    };
  }

  function foundContinuation(decisionId: string, track: (turn: RunningTurn) => void): DecisionContinuation | undefined {
    const waiting = live.get(decisionId);
    if (waiting) return (_request, optionId) => waiting(optionId);
    const stored = resumable.get(decisionId);
    if (!stored) return undefined;
    return async (_request, optionId) => {
      if (!isContinuityOptionId(optionId)) throw new Error('Context continuity option is invalid');
      await stored.kept;
      const owner = await continuityOwnerOf(files, stored.vaultPath, stored.chatFilename);
      const session = await queueForOwner(owner, async () => {
        const opened = await openContinuitySession(maintenancePorts(), owner);
        await opened.select(optionId, stored.plan);
        return opened;
      });
      return () => {
        resumable.delete(decisionId);
        track(resumeTurn(stored, optionId, session));
      };
    };
  }

  // ---- Saves, openings, changes ----

  /** After a save of a note: its base index, and maintenance in the background when it is behind. */
  function afterSave(vaultPath: string, chatFilename: string): void {
    void ownerOf(vaultPath, chatFilename)
      .then((owner) => {
        if (!owner) return;
        const basePayload = lastTurnPayload ?? coldPayload();
        return runContextIndexMaintenance(maintenancePorts(), { settings: deps.settings(), owner, basePayload }).then(() => undefined);
      })
      .catch(retained);
  }

  /** Marks the last finished answer of the conversation on screen as continued from its atlas. */
  function markAtlasActive(detail: Pick<AtlasChangedDetail, 'vaultPath' | 'chatFilename' | 'conversationRefSha256' | 'revision'>): void {
    const note = currentNote();
    if (!note || note.vaultPath !== detail.vaultPath || note.chatFilename !== detail.chatFilename) return;
    const answer = lastFinishedAnswer(useChatStore.getState().messages);
    if (answer) addStep(answer.id, 'distilled', atlasActiveStepId(detail.conversationRefSha256, detail.revision));
  }

  /** A conversation put on screen: its atlas step, then the maintenance a closed page left, or a cold one. */
  function conversationOpened(vaultPath: string, chatFilename: string): void {
    void (async () => {
      const owner = await ownerOf(vaultPath, chatFilename);
      if (!owner) return;
      const ports = maintenancePorts();
      const session = await queueForOwner(owner, () => openContinuitySession(ports, owner)).catch(() => null);
      if (session?.activeAtlas) {
        const manifest = session.activeAtlas.manifest;
        markAtlasActive({ vaultPath, chatFilename, conversationRefSha256: manifest.conversation_ref_sha256, revision: manifest.revision });
      }
      const settings = deps.settings();
      const resumed = await resumeContextIndexMaintenance(ports, { settings, owner });
      if (resumed === 'inactive') await runContextIndexMaintenance(ports, { settings, owner, basePayload: coldPayload() });
    })().catch(retained);
  }

  function listenForAtlasChanges(): () => void {
    const onChange = (event: Event) => {
      const detail = (event as CustomEvent<AtlasChangedDetail>).detail;
      if (detail) markAtlasActive(detail);
    };
    window.addEventListener(ATLAS_CHANGED_EVENT, onChange);
    return () => window.removeEventListener(ATLAS_CHANGED_EVENT, onChange);
  }

  async function retireConversation(vaultPath: string, chatFilename: string, contextSessionId: string): Promise<void> {
    const conv = await atlasConversation(files, vaultPath, chatFilename);
    const owner: ContinuityOwner = { vaultPath, chatFilename, contextSessionId, messages: [] };
    await queueForOwner(owner, () => retireAtlas(conv, 'conversation_deleted'));
  }

  // ---- The continuity menu ----

  async function menuOwner(chatFilename: string): Promise<ContinuityOwner> {
    const vaultPath = useAppStore.getState().vaultPath ?? '';
    return { ...(await continuityOwnerOf(files, vaultPath, chatFilename)), messages: [] };
  }

  async function readMenu(chatFilename: string): Promise<void> {
    const vaultPath = useAppStore.getState().vaultPath ?? '';
    const reading = await readContinuityPolicy(files, vaultPath, chatFilename);
    useContinuityStore.getState().menuRead(chatFilename, reading);
  }

  /** Reads the menu's conversation, running its base index first so an edit or a copy shows. */
  async function openMenu(chatFilename: string): Promise<void> {
    const store = useContinuityStore.getState();
    store.menuReading(chatFilename);
    store.menuNotice(null);
    try {
      const owner = await menuOwner(chatFilename);
      await queueForOwner(owner, () => refreshBaseIndex(maintenancePorts(), owner.vaultPath, chatFilename));
      await readMenu(chatFilename);
    } catch (error) {
      useContinuityStore.getState().menuRead(chatFilename, null);
      menuError(error);
    }
  }

  function menuError(error: unknown): void {
    const text = error instanceof Error ? error.message : String(error);
    useContinuityStore.getState().menuNotice({ kind: 'error', text });
    clearNoticeLater(text, MENU_ERROR_NOTICE_MS);
  }

  function clearNoticeLater(text: string, ms: number): void {
    setTimeout(() => {
      if (useContinuityStore.getState().menu.notice?.text === text) useContinuityStore.getState().menuNotice(null);
    }, ms);
  }

  async function menuAction(chatFilename: string, act: (vaultPath: string) => Promise<unknown>, success?: string): Promise<void> {
    const store = useContinuityStore.getState();
    if (store.menu.busy) return;
    store.menuBusy(true);
    store.menuNotice(null);
    try {
      const owner = await menuOwner(chatFilename);
      await queueForOwner(owner, () => act(owner.vaultPath));
      await readMenu(chatFilename);
      if (success) {
        useContinuityStore.getState().menuNotice({ kind: 'success', text: success });
        clearNoticeLater(success, RESOLVED_NOTICE_MS);
      }
    } catch (error) {
      menuError(error);
      await readMenu(chatFilename).catch(() => undefined);
    } finally {
      useContinuityStore.getState().menuBusy(false);
    }
  }

  return {
    beginTurn,
    continuationFor,
    recovering,
    showRecoveredDecision,
    acceptRecoveredTerminal,
    afterSave,
    conversationOpened,
    listenForAtlasChanges,
    retireConversation,
    openMenu,
    choosePolicy: (chatFilename: string, policy: ContinuityPolicy) =>
      menuAction(chatFilename, (vault) => setContinuityPolicy(files, vault, chatFilename, policy)),
    rebuild: (chatFilename: string) => menuAction(chatFilename, (vault) => rebuildContinuityFromHistory(files, vault, chatFilename)),
    resolveConflict: (chatFilename: string) =>
      menuAction(chatFilename, (vault) => resolveContinuityConflict(files, vault, chatFilename), t('chat.context_continuity_conflict_resolved')),
  };
}

export type PageContinuity = ReturnType<typeof createPageContinuity>;
