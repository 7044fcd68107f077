// The real ports of a turn started from the panel: the chat store, the history note through the
// shell file service, memory recalled through the core, the page's chat task service and the
// compose loop over it with the capabilities and policy the service last published.

import { getCurrentLocale } from '../../i18n';
import { invoke } from '../../shell';
import { useAppStore } from '../../shell';
import { announcePathMoved } from '../../shell';
import { shellFS } from '../../shell';
import { loadSetting, saveSetting } from '../../shell';
import { effectiveSystemPrompt } from '../../persona';
import { getIsotopeInjection, isotopePoolSettled } from '../../memory';
import { createEmbeddingService, recallQueryVector, recallTimeoutSecs, useFoundryStore, windowFoundry } from '../../embedding';
import { RetrievalAgent } from '../../search';
import { projectToolPort, resolveConversationScope } from '../../projects';
import { createEgressGuard, type HandlerEnvironment, type ReferenceProjection, type ScopeSource } from '../capabilities';
import { DEFAULT_SELECTION, loadHistoryNote, saveHistoryNote, useChatStore, writeSemanticTitle, type ChatMessage, type Effort } from '../conversation';
import { resolveModelCapabilityAllowlist, runChatTurn, type OrchestrationPolicy, type ScopeSnapshot } from '../loop';
import { loadFlowPresentationRecord, upsertFlowPresentationRecord, type FlowRecordPatch } from '../flow/flowRecords';
import { vaultPendingRuns } from '../flow/pendingRunFiles';
import { TURN_FLOW_CAPABILITY, type TurnFlowPorts } from '../flow/turnFlow';
import { generateChatBillingEventId, generateChatSessionId, type RemoteSettings } from '../../remote';
import { createPageChatTaskService, type ChatTaskService } from '../task';
import { compileLocalChatTitle } from '../titles';
import { createChatRecall, getVaultContextBlock, invokeCoreRecall, memoryModeOf, SYSTEM_PRODUCT_KNOWLEDGE, type ChatRecall } from '../memory';
import { createRecoveryHost, type LoopCallbacks, type RestoredCallPorts, type TurnPorts } from '../turn';
import type { ProducedArtifact } from '../loop';
import {
  isHtmlArtifactPath,
  runHtmlArtifactQualityGate,
  scanHtmlExternalResources,
  shouldAutomaticallyRepairHtmlArtifact,
  summarizeHtmlArtifactAutomaticRepairIssues,
  summarizeHtmlArtifactQualityIssues,
  upsertHtmlArtifactMetadata,
  type HtmlArtifactMetadata,
} from '../../artifacts';
import type { TaskFrame } from '../../remote';
import { onHistoryNoteOpened } from '../conversation/HistoryDrawer';
import { showTurnNotice } from './turnNotices';
import { prepareDocumentInsert, type AnswerInsertPorts } from './answerInsert';
import { createPageContinuity, type PageContinuity, type ResumedTurnOptions } from './continuityWiring';
import { createConversationScope } from './conversationScope';
import type { DecisionContinuation } from './decisionCard';
import type { RunningTurn } from '../turn';

let tasks: ChatTaskService | null = null;
export function pageTasks(): ChatTaskService {
  tasks ??= createPageChatTaskService();
  return tasks;
}

// The context session of the note on screen; a new conversation gets its id when first saved.
let contextSessionId: string | null = null;
// A note the drawer opens brings its own session id; saving it under another would be refused as
// a conflict with the note's owner.
onHistoryNoteOpened((filename, note) => {
  contextSessionId = note.contextSessionId;
  const vault = useAppStore.getState().vaultPath;
  if (vault) pageContinuity().conversationOpened(vault, filename);
});
// Automatic titling is open from a conversation's first message until one title frame arrived.
let titleSessionId: string | null = null;
// Notes the user titled by hand since the page was loaded.
const titledByHand = new Set<string>();

export function remoteSettings(): RemoteSettings {
  const settings = useAppStore.getState().settings;
  return { serverUrl: settings.serverUrl, apiKey: settings.apiKey, outputLanguage: settings.outputLanguage };
}

const egress = createEgressGuard();

let recall: ChatRecall | null = null;
function chatRecall(): ChatRecall {
  recall ??= createChatRecall({
    invokeRecall: invokeCoreRecall,
    embedQuery: recallQueryVector(createEmbeddingService(), remoteSettings),
    recallTimeoutSecs: () => recallTimeoutSecs(useFoundryStore.getState().policy),
    isBlockedForCloud: egress.isBlockedForCloud,
    readTextForCloud: egress.readTextForCloud,
  });
  return recall;
}

// The capability manifest and the policy come from the service's foundry. A turn waits for the
// pulls under way (the vault's opening starts both; a turn sent meanwhile would otherwise run on
// the offline defaults, without capabilities); a page that has not pulled yet, or whose last
// pull failed, pulls before its turn. A failed pull leaves the offline defaults for that turn.
const needsPull = (status: string) => status === 'idle' || status === 'error';
async function foundryReady(): Promise<void> {
  const foundry = windowFoundry();
  await foundry.pullsSettled();
  const state = useFoundryStore.getState();
  if (!needsPull(state.manifest.status) && !needsPull(state.policy.status)) return;
  await Promise.all([foundry.triggerManifestPull(), foundry.triggerPolicyPull()]);
}

// The conversation's context atlas and its maintenance, through this page's file access and tasks.
let continuity: PageContinuity | null = null;
export function pageContinuity(): PageContinuity {
  continuity ??= createPageContinuity({ tasks: pageTasks, settings: remoteSettings, egress, turnPorts: (resumed) => createPanelTurnPorts(resumed) });
  return continuity;
}

// Counting what points at an entry before a move or rename walks the whole vault and parses every
// note, so its module loads the first time a count is asked for. A module that cannot load
// answers like an incomplete scan: the change is then refused with the reason, never guessed.
let referenceModule: Promise<typeof import('../../projects/vaultReferenceProjection')> | null = null;
const countVaultReferences: ReferenceProjection = async (vault, relPath) => {
  try {
    referenceModule ??= import('../../projects/vaultReferenceProjection');
    const answer = await (await referenceModule).projectVaultReferences(vault, relPath);
    return answer.complete ? answer : { complete: false, count: 0, reason: answer.reason };
  } catch (error) {
    referenceModule = null;
    return { complete: false, count: 0, reason: error instanceof Error ? error.message : String(error) };
  }
};

export function turnEnvironment(vault: string, settings: RemoteSettings): HandlerEnvironment {
  return {
    vaultPath: vault,
    settings,
    invoke,
    egress,
    recall: chatRecall().toolPort,
    retrievalAgent: RetrievalAgent,
    referenceProjection: countVaultReferences,
    projects: projectToolPort,
    pathMoved: (from, to) => {
      const root = vault.replace(/\/+$/, '');
      announcePathMoved(`${root}/${from}`, `${root}/${to}`);
    },
  };
}

/** Writes a proposed title into its note (when it qualifies); answers whether one was written. */
async function proposeTitle(owner: string, frame: TaskFrame): Promise<boolean> {
  const vault = useAppStore.getState().vaultPath;
  const proposed = typeof frame.title === 'string' ? frame.title : '';
  if (!vault || proposed === '') return false;
  try {
    const written = await writeSemanticTitle(shellFS, vault, {
      filename: owner,
      proposedTitle: proposed,
      manualHere: titledByHand,
      outputLanguage: useAppStore.getState().settings.outputLanguage,
    });
    // The user may have opened another conversation meanwhile: only the owner's title changes on screen.
    if (written !== null && useChatStore.getState().currentChatFilename === owner) useChatStore.getState().setCurrentChat(owner, written);
    return written !== null;
  } catch (error) {
    console.warn('[chat] semantic title not written:', error);
    return false;
  }
}

function lastUserMessage(): string | null {
  const user = [...useChatStore.getState().messages].reverse().find((message) => message.role === 'user');
  return user ? user.content : null;
}

const vaultFile = (relative: string) => `${(useAppStore.getState().vaultPath ?? '').replace(/\/+$/, '')}/${relative}`;

// A produced Markdown or text file opens in the editor and is marked in the tree; an HTML file
// goes through the editor's rendered quality gate, its verdict kept in the artifact ledger.
function artifactPorts() {
  return {
    isHtml: isHtmlArtifactPath,
    readCommitted: (path: string) => shellFS.readFile(vaultFile(path)),
    externalResources: scanHtmlExternalResources,
    runGate: (html: string, options: { externalResources: ReadonlyArray<{ origin: string; domain: string }>; signal?: AbortSignal }) =>
      runHtmlArtifactQualityGate(html, { externalResources: [...options.externalResources], ...(options.signal ? { signal: options.signal } : {}) }),
    shouldRepair: shouldAutomaticallyRepairHtmlArtifact,
    repairIssues: summarizeHtmlArtifactAutomaticRepairIssues,
    issues: summarizeHtmlArtifactQualityIssues,
    storeMetadata: (path: string, fields: Partial<HtmlArtifactMetadata>) => upsertHtmlArtifactMetadata(useAppStore.getState().vaultPath ?? '', path, fields),
    reveal(artifact: ProducedArtifact) {
      if (!artifact.autoReveal || artifact.operation !== 'create_new') return;
      const absolute = vaultFile(artifact.path);
      const app = useAppStore.getState();
      // A new note or text file is typed into the editor as it opens.
      if (typeof artifact.content === 'string' && /\.(md|markdown|txt)$/i.test(artifact.path)) {
        app.setTypewriterQueue(JSON.stringify({ path: absolute, content: artifact.content, mode: 'new' }));
      }
      app.insertFileNode(absolute);
      app.setHighlightedFile(absolute);
      if (app.activeFile === absolute) app.setActiveFile(absolute);
      app.openTab(absolute);
    },
  };
}

// Pending runs live in the open vault, beside the flow records of their runs.
const pendingRuns = vaultPendingRuns(() => useAppStore.getState().vaultPath);

/** The boundary a run works under, as its pending run keeps it (no project: nothing bound). */
function scopeSnapshotOf(scope: ScopeSource | null | undefined): ScopeSnapshot {
  return { boundProjectId: scope?.boundProjectId ?? null, memberAbsPaths: [...(scope?.memberAbsPaths ?? [])] };
}

/** Writes into a run's record; an empty title keeps the record's own (a run ending after a reload). */
async function recordTurnFlow(vault: string | null, runId: string, title: string, patch: FlowRecordPatch): Promise<void> {
  if (!vault) return;
  try {
    let name = title;
    if (name.trim() === '') {
      const existing = await loadFlowPresentationRecord(vault, runId);
      if (!existing) return;
      name = existing.title;
    }
    await upsertFlowPresentationRecord(vault, { run_id: runId, capability_name: TURN_FLOW_CAPABILITY, title: name, patch });
  } catch (error) {
    console.warn('[chat] flow record not written:', error);
  }
}

export function pageTurnFlow(scope: () => ScopeSource | null | undefined): TurnFlowPorts {
  return {
    pendingRuns,
    chatFilename: () => useChatStore.getState().currentChatFilename,
    scopeSnapshot: () => scopeSnapshotOf(scope()),
    currentProjectId: () => useChatStore.getState().boundProject,
    record: (runId, title, patch) => void recordTurnFlow(useAppStore.getState().vaultPath, runId, title, patch),
  };
}

/**
 * The ports of a turn on the page. A turn resumed from a stored continuation (a choice made after
 * a reload) keeps the metering id, capabilities and project boundary it was submitted with.
 */
export function createPanelTurnPorts(resumed?: ResumedTurnOptions): TurnPorts {
  const chat = useChatStore;
  const app = useAppStore;
  const billingEventId = resumed?.billingEventId ?? generateChatBillingEventId();
  const turnContinuity = resumed?.continuity ?? pageContinuity().beginTurn();
  // A resumed turn keeps the boundary it was submitted with; a new one resolves its own.
  const scope = createConversationScope({
    binding: () => ({ project: chat.getState().boundProject, scope: chat.getState().projectScope }),
    vaultPath: () => (resumed ? null : app.getState().vaultPath),
    resolve: (vault, projectId) => resolveConversationScope(vault, projectId),
  });
  const scopeSource = () => (resumed ? resumed.scopeSource : scope.source());
  return {
    flow: pageTurnFlow(scopeSource),
    hasApiKey: () => app.getState().settings.apiKey.trim() !== '',
    conversation: {
      messages: () => chat.getState().messages,
      add: (message) => chat.getState().addMessage(message),
      update: (id, patch) => chat.getState().updateMessage(id, patch),
    },
    isNewConversation: () => chat.getState().currentChatFilename === null,
    beginConversation(message) {
      contextSessionId = null;
      titleSessionId = generateChatSessionId();
      chat.getState().setCurrentChat(null, compileLocalChatTitle(message));
    },
    async saveConversation() {
      const vault = app.getState().vaultPath;
      if (!vault) throw new Error('No vault is open');
      const state = chat.getState();
      const saved = await saveHistoryNote(shellFS, vault, {
        messages: state.messages,
        filename: state.currentChatFilename,
        title: state.currentChatTitle,
        mode: state.currentMode,
        contextSessionId,
        binding: { project: state.boundProject, scope: state.projectScope, epoch: state.historyEpoch },
      });
      if (!saved) throw new Error('new chat owner file was not created');
      contextSessionId = saved.contextSessionId;
      if (state.currentChatFilename === null) chat.getState().setCurrentChat(saved.filename, state.currentChatTitle);
      // Every save of a note brings its base index along (and, when it is behind, maintenance).
      pageContinuity().afterSave(vault, saved.filename);
      return saved.filename;
    },
    prepareContinuity: (payload) => turnContinuity.prepare(payload),
    titleSession: () => titleSessionId,
    historyEpoch: () => chat.getState().historyEpoch,
    onTitleReady(frame) {
      titleSessionId = null;
      const owner = chat.getState().currentChatFilename;
      if (owner !== null) void proposeTitle(owner, frame);
    },
    async recall(message) {
      // The foundry's policy holds the recall time-out, so it is asked for first; the stored
      // model choice must be in place before the parameters are built, and a trait pool that is
      // being re-read must be read before the prompt takes its traits.
      await Promise.all([foundryReady(), selectionLoaded, isotopePoolSettled()]);
      const state = app.getState();
      return chatRecall().forTurn(state.vaultPath, message, memoryModeOf(state.settings.memoryMode), scope.recallScope());
    },
    prepareScope: () => scope.prepare(),
    promptParts() {
      const state = chat.getState();
      const { settings, fileManifest, vaultPath } = app.getState();
      // With memory off, the user's traits stay out of the reply as the recall does.
      const isotopeInjection = memoryModeOf(settings.memoryMode) === 'off' ? '' : getIsotopeInjection(vaultPath, { outputLanguage: settings.outputLanguage });
      return {
        mode: state.currentMode,
        selection: { model: state.selectedModel || DEFAULT_SELECTION.model, effort: state.selectedEffort as Effort },
        outputLanguage: settings.outputLanguage,
        productKnowledge: SYSTEM_PRODUCT_KNOWLEDGE,
        scopeBlock: scope.contextBlock() ?? getVaultContextBlock(fileManifest),
        personaPrompt: effectiveSystemPrompt(settings),
        isotopeInjection,
      };
    },
    showNotice: showTurnNotice,
    async runLoop(callbacks: LoopCallbacks) {
      pageTurnStarted = true;
      await Promise.all([foundryReady(), scope.prepare()]);
      const vault = app.getState().vaultPath ?? '';
      const settings = remoteSettings();
      const foundry = useFoundryStore.getState();
      return runChatTurn({
        settings,
        tasks: pageTasks(),
        capabilities: resumed?.capabilities ?? foundry.manifest.capabilities,
        policy: foundry.policy.orchestration as OrchestrationPolicy | null,
        offerCapabilities: resumed?.offerCapabilities ?? true,
        capabilityAvailable: (id) => turnContinuity.capabilityAvailable(id),
        environment: {
          ...turnEnvironment(vault, settings),
          scopeSource: scopeSource(),
          ...turnContinuity.environment(),
        },
        onTurnResult: (output, step) => turnContinuity.onTurnResult(output, step, callbacks.answerId),
        onContextStateExpired: () => turnContinuity.onContextStateExpired(callbacks.answerId),
        continuity: turnContinuity.ports(callbacks.answerId, callbacks.signal),
        isPrivatePath: (path) => egress.isBlockedForCloud(path),
        runId: callbacks.runId,
        billingEventId,
        start: callbacks.start,
        approvals: callbacks.approvals,
        basePayload: () => ({ ...callbacks.basePayload(), billing_event_id: billingEventId }),
        beginStepText: callbacks.beginStepText,
        onFrame: callbacks.onFrame,
        ...(callbacks.onArtifact ? { onArtifact: callbacks.onArtifact } : {}),
        ...(callbacks.onStep ? { onStep: callbacks.onStep } : {}),
        signal: callbacks.signal,
        turnOptions: () => ({
          sessionId: callbacks.titleSessionId(),
          locale: getCurrentLocale(),
          persistUserMessage: lastUserMessage(),
          persistDisplayContent: lastUserMessage(),
          persistChatFilename: chat.getState().currentChatFilename,
          persistVaultPath: vault,
          onPersistedTitleReady: async (frame, watch) => void (await proposeTitle(watch.ownerFilename, frame)),
        }),
      });
    },
    artifactPorts: artifactPorts,
    consumeDelivered: (taskId) => pageTasks().consumeDeliveredChatResult(remoteSettings(), taskId),
    acknowledgeFailed: (taskId) => pageTasks().acknowledgeLocallyCommittedFailedChatTask(remoteSettings(), taskId),
  };
}

// The model and effort the user chose, kept in the settings file: read once when the panel first
// opens, written whenever the pair changes. Neither failure stops the chat.
let selectionLoaded: Promise<void> | null = null;
export function persistChatSelection(): void {
  if (selectionLoaded) return;
  selectionLoaded = loadSetting('chatSelection', null)
    .then((stored) => {
      if (stored !== null) useChatStore.getState().hydrateSelection(stored);
    })
    .catch((error: unknown) => console.warn('[chat] stored model choice not read:', error))
    .finally(() => {
      useChatStore.subscribe((state, previous) => {
        if (state.selectedModel === previous.selectedModel && state.selectedEffort === previous.selectedEffort) return;
        saveSetting('chatSelection', { model: state.selectedModel, effort: state.selectedEffort }).catch((error: unknown) =>
          console.warn('[chat] model choice not stored:', error),
        );
      });
    });
}

// A turn still running on the server when the page went away finishes into its note: once the
// key and the vault are known at start, and again whenever the page becomes visible (the service
// recovers each vault once). The title watches of the vault's earlier turns resume with them.
let recoveryStarted = false;
// The service keeps one pending turn: once this page submitted its own, the pending record is
// that live turn's, and recovering it would answer the same message twice.
let pageTurnStarted = false;
export function startTurnRecovery(): void {
  if (recoveryStarted) return;
  recoveryStarted = true;
  const attempt = () => {
    const { vaultPath, settings } = useAppStore.getState();
    if (!vaultPath || settings.apiKey.trim() === '' || pageTurnStarted) return;
    const remote = remoteSettings();
    pageTasks().resumePendingChatTitleWatches(remote, vaultPath, async (frame, watch) => void (await proposeTitle(watch.ownerFilename, frame)));
    const ports = createPanelTurnPorts();
    const host = createRecoveryHost({
      conversation: ports.conversation,
      async openNote(filename) {
        const note = await loadHistoryNote(shellFS, vaultPath, filename);
        contextSessionId = note.contextSessionId;
        useChatStore.getState().replaceMessages(note.messages);
        useChatStore.getState().setCurrentChat(filename, note.title);
        useChatStore.getState().setProjectBinding({ project: note.project, scope: note.projectScope, epoch: note.historyEpoch });
        pageContinuity().conversationOpened(vaultPath, filename);
      },
      onContinuityDecision: (answerId, output, record) => pageContinuity().showRecoveredDecision(answerId, output, record),
      onTurnResult: (answerId, output, meta) => pageContinuity().acceptRecoveredTerminal(answerId, output, meta),
      startConversation(message) {
        contextSessionId = null;
        useChatStore.getState().startNewChat();
        useChatStore.getState().setCurrentChat(null, compileLocalChatTitle(message));
      },
      saveConversation: ports.saveConversation,
      recordFlow: (runId, patch) => void recordTurnFlow(useAppStore.getState().vaultPath, runId, '', patch),
      onTitleReady(frame) {
        const owner = useChatStore.getState().currentChatFilename;
        if (owner !== null) void proposeTitle(owner, frame);
      },
    });
    const recovery = pageTasks()
      .resumePendingChatTask(remote, host, { vaultPath })
      .then(() => host.settled());
    pageContinuity().recovering(recovery);
    recovery.catch((error: unknown) => console.error('[chat] turn recovery failed:', error));
  };
  attempt();
  useAppStore.subscribe((state, previous) => {
    if (state.vaultPath !== previous.vaultPath || state.settings.apiKey !== previous.settings.apiKey) attempt();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') attempt();
  });
}

/** What a card's approval runs when its continuation is gone: the awaited call alone. */
export function restoredCallPorts(): RestoredCallPorts {
  return {
    pendingRuns,
    environment: () => turnEnvironment(useAppStore.getState().vaultPath ?? '', remoteSettings()),
    capabilities: () => useFoundryStore.getState().manifest.capabilities,
    allowlist: () => resolveModelCapabilityAllowlist(null, useFoundryStore.getState().policy.orchestration as OrchestrationPolicy | null),
    // After a reload the card can be tapped before the foundry's pulls arrived.
    ready: foundryReady,
    reveal(path) {
      const absolute = vaultFile(path);
      const app = useAppStore.getState();
      app.setHighlightedFile(absolute);
      app.openTab(absolute);
    },
  };
}

/** The ports of an answer's insertion into the current document. */
export function createAnswerInsertPorts(): AnswerInsertPorts {
  const turn = createPanelTurnPorts();
  return {
    conversation: turn.conversation,
    saveConversation: turn.saveConversation,
    pendingRuns,
    environment: restoredCallPorts().environment,
    capabilities: () => useFoundryStore.getState().manifest.capabilities,
  };
}

/** Prepares the confirmed insertion of an answer at the end of the editor's current document. */
export async function insertAnswerIntoDocument(message: ChatMessage, text: string): Promise<void> {
  const { vaultPath, activeFile } = useAppStore.getState();
  const root = `${(vaultPath ?? '').replace(/\/+$/, '')}/`;
  if (!vaultPath || !activeFile || !activeFile.startsWith(root)) throw new Error('no vault document is open');
  await foundryReady();
  await prepareDocumentInsert(createAnswerInsertPorts(), message, activeFile.slice(root.length), text);
}

/** What a choice on a decision card runs: the live turn's wait, or the continuation kept for a reload. */
export function decisionContinuation(decisionId: string, track: (turn: RunningTurn) => void): DecisionContinuation | undefined {
  return pageContinuity().continuationFor(decisionId, track);
}

/** Retires the atlas of a conversation about to be deleted; a failure leaves the deletion to go on. */
export async function retireContextAtlas(filename: string, contextSessionId: string): Promise<void> {
  const vault = useAppStore.getState().vaultPath;
  if (!vault) return;
  await pageContinuity()
    .retireConversation(vault, filename, contextSessionId)
    .catch((error: unknown) => console.warn('[Context Atlas] atlas of a deleted conversation not retired:', error));
}
