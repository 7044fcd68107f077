// The real ports of a turn started from the panel: the chat store, the history note through the
// shell file service, memory recalled through the core, the page's chat task service and the
// compose loop over it with the capabilities and policy the service last published.

import { getCurrentLocale } from "../../i18n/i18n";
import { invoke } from "../../shell/bridge";
import { useAppStore } from "../../shell/appStore";
import { shellFS } from "../../shell/ShellFileService";
import { loadSetting, saveSetting } from "../../shell/SettingsFileService";
import { effectiveSystemPrompt } from "../../persona/personaRoute";
import { createFoundryService, recallTimeoutSecs, useFoundryStore } from "../../embedding";
import { CAP_CONTEXT_LOOKUP, CAP_CONTEXT_REHYDRATE, createEgressGuard, type HandlerEnvironment } from "../capabilities";
import { DEFAULT_SELECTION, saveHistoryNote, useChatStore, writeSemanticTitle, type Effort } from "../conversation";
import { runChatTurn, type OrchestrationPolicy } from "../loop";
import { generateChatBillingEventId, generateChatSessionId, type RemoteSettings } from "../remote";
import { createPageChatTaskService, type ChatTaskService } from "../task";
import { compileLocalChatTitle } from "../titles";
import { createChatRecall, getVaultContextBlock, memoryModeOf, plainRetrievalAgent, SYSTEM_PRODUCT_KNOWLEDGE, type ChatRecall } from "../memory";
import type { RecallCommandArgs, RecallResponse } from "../memory";
import type { LoopCallbacks, TurnPorts } from "../turn";
import { showTurnNotice } from "./turnNotices";
import "../memory/recallCommands";

let tasks: ChatTaskService | null = null;
export function pageTasks(): ChatTaskService {
  tasks ??= createPageChatTaskService();
  return tasks;
}

// The context session of the note on screen; a new conversation gets its id when first saved.
let contextSessionId: string | null = null;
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
    invoke: async (command, args: RecallCommandArgs) => (await invoke(command, args as never)) as unknown as RecallResponse,
    recallTimeoutSecs: () => recallTimeoutSecs(useFoundryStore.getState().policy),
    isBlockedForCloud: egress.isBlockedForCloud,
    readTextForCloud: egress.readTextForCloud,
  });
  return recall;
}

// The capability manifest and the policy come from the service's foundry. A page that has not
// pulled them yet does so once before its first turn; a failed pull leaves the offline defaults.
let foundryPull: Promise<void> | null = null;
function foundryReady(): Promise<void> {
  const state = useFoundryStore.getState();
  if (state.manifest.status !== "idle" && state.policy.status !== "idle") return Promise.resolve();
  foundryPull ??= (async () => {
    const service = createFoundryService();
    await Promise.all([service.triggerManifestPull(), service.triggerPolicyPull()]);
  })().finally(() => {
    foundryPull = null;
  });
  return foundryPull;
}

// Without a context continuity session the atlas lookup and rehydrate capabilities cannot run.
const without_session = new Set([CAP_CONTEXT_LOOKUP, CAP_CONTEXT_REHYDRATE]);

export function turnEnvironment(vault: string, settings: RemoteSettings): HandlerEnvironment {
  return {
    vaultPath: vault,
    settings,
    invoke: (cmd, args) => invoke(cmd as never, args as never),
    egress,
    recall: chatRecall().toolPort,
    retrievalAgent: plainRetrievalAgent,
  };
}

export function createPanelTurnPorts(): TurnPorts {
  const chat = useChatStore;
  const app = useAppStore;
  const billingEventId = generateChatBillingEventId();
  return {
    hasApiKey: () => app.getState().settings.apiKey.trim() !== "",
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
      if (!vault) throw new Error("No vault is open");
      const state = chat.getState();
      const saved = await saveHistoryNote(shellFS, vault, {
        messages: state.messages,
        filename: state.currentChatFilename,
        title: state.currentChatTitle,
        mode: state.currentMode,
        contextSessionId,
      });
      if (!saved) throw new Error("new chat owner file was not created");
      contextSessionId = saved.contextSessionId;
      if (state.currentChatFilename === null) chat.getState().setCurrentChat(saved.filename, state.currentChatTitle);
      return saved.filename;
    },
    titleSession: () => titleSessionId,
    onTitleReady(frame) {
      titleSessionId = null;
      const vault = app.getState().vaultPath;
      const owner = chat.getState().currentChatFilename;
      const proposed = typeof frame.title === "string" ? frame.title : "";
      if (!vault || owner === null || proposed === "") return;
      void writeSemanticTitle(shellFS, vault, { filename: owner, proposedTitle: proposed, manualHere: titledByHand, outputLanguage: app.getState().settings.outputLanguage })
        .then((written) => {
          // The user may have opened another conversation meanwhile: only the owner's title changes on screen.
          if (written !== null && chat.getState().currentChatFilename === owner) chat.getState().setCurrentChat(owner, written);
        })
        .catch((error: unknown) => console.warn("[chat] semantic title not written:", error));
    },
    async recall(message) {
      // The foundry's policy holds the recall time-out, so it is asked for first.
      await foundryReady();
      const state = app.getState();
      return chatRecall().forTurn(state.vaultPath, message, memoryModeOf(state.settings.memoryMode));
    },
    promptParts() {
      const state = chat.getState();
      const { settings, fileManifest } = app.getState();
      return {
        mode: state.currentMode,
        selection: { model: state.selectedModel || DEFAULT_SELECTION.model, effort: state.selectedEffort as Effort },
        outputLanguage: settings.outputLanguage,
        productKnowledge: SYSTEM_PRODUCT_KNOWLEDGE,
        scopeBlock: getVaultContextBlock(fileManifest),
        personaPrompt: effectiveSystemPrompt(settings),
      };
    },
    showNotice: showTurnNotice,
    async runLoop(callbacks: LoopCallbacks) {
      await foundryReady();
      const vault = app.getState().vaultPath ?? "";
      const settings = remoteSettings();
      const foundry = useFoundryStore.getState();
      return runChatTurn({
        settings,
        tasks: pageTasks(),
        capabilities: foundry.manifest.capabilities,
        policy: foundry.policy.orchestration as OrchestrationPolicy | null,
        offerCapabilities: true,
        capabilityAvailable: (id) => !without_session.has(id),
        environment: turnEnvironment(vault, settings),
        isPrivatePath: (path) => egress.isBlockedForCloud(path),
        runId: callbacks.runId,
        billingEventId,
        start: callbacks.start,
        approvals: callbacks.approvals,
        basePayload: () => ({ ...callbacks.basePayload(), billing_event_id: billingEventId }),
        beginStepText: callbacks.beginStepText,
        onFrame: callbacks.onFrame,
        signal: callbacks.signal,
        turnOptions: () => ({ sessionId: callbacks.titleSessionId(), locale: getCurrentLocale(), persistChatFilename: chat.getState().currentChatFilename, persistVaultPath: vault }),
      });
    },
    consumeDelivered: (taskId) => pageTasks().consumeDeliveredChatResult(remoteSettings(), taskId),
    acknowledgeFailed: (taskId) => pageTasks().acknowledgeLocallyCommittedFailedChatTask(remoteSettings(), taskId),
  };
}

// The model and effort the user chose, kept in the settings file: read once when the panel first
// opens, written whenever the pair changes. Neither failure stops the chat.
let selectionPersisted = false;
export function persistChatSelection(): void {
  if (selectionPersisted) return;
  selectionPersisted = true;
  void loadSetting("chatSelection", null)
    .then((stored) => {
      if (stored !== null) useChatStore.getState().hydrateSelection(stored);
    })
    .catch((error: unknown) => console.warn("[chat] stored model choice not read:", error))
    .finally(() => {
      useChatStore.subscribe((state, previous) => {
        if (state.selectedModel === previous.selectedModel && state.selectedEffort === previous.selectedEffort) return;
        saveSetting("chatSelection", { model: state.selectedModel, effort: state.selectedEffort }).catch((error: unknown) =>
          console.warn("[chat] model choice not stored:", error),
        );
      });
    });
}
