// The real ports of a turn started from the panel: the chat store, the history note through the
// shell file service, the page's chat task service and the compose loop over it.
// Recall and the capability manifest are not wired yet: turns run without memory and without tools.

import { getCurrentLocale } from "../../i18n/i18n";
import { invoke } from "../../shell/bridge";
import { useAppStore } from "../../shell/appStore";
import { shellFS } from "../../shell/ShellFileService";
import { effectiveSystemPrompt } from "../../persona/personaRoute";
import { createEgressGuard } from "../capabilities";
import { DEFAULT_SELECTION, saveHistoryNote, useChatStore, writeSemanticTitle, type Effort } from "../conversation";
import { runChatTurn } from "../loop";
import { generateChatBillingEventId, generateChatSessionId, generateOrchestrationRunId, type RemoteSettings } from "../remote";
import { createPageChatTaskService, type ChatTaskService } from "../task";
import { compileLocalChatTitle } from "../titles";
import { getVaultContextBlock } from "../memory";
import type { TurnPorts } from "../turn";
import { showTurnNotice } from "./turnNotices";

let tasks: ChatTaskService | null = null;
function pageTasks(): ChatTaskService {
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
    recall: async () => ({ context: "", fromPrivate: false, emptyBoundary: false }),
    promptParts() {
      const state = chat.getState();
      const settings = app.getState().settings;
      return {
        mode: state.currentMode,
        selection: { model: state.selectedModel || DEFAULT_SELECTION.model, effort: state.selectedEffort as Effort },
        outputLanguage: settings.outputLanguage,
        productKnowledge: "",
        scopeBlock: getVaultContextBlock(null),
        personaPrompt: effectiveSystemPrompt(settings),
      };
    },
    showNotice: showTurnNotice,
    runLoop(callbacks) {
      const egress = createEgressGuard();
      const vault = app.getState().vaultPath ?? "";
      const settings = remoteSettings();
      return runChatTurn({
        settings,
        tasks: pageTasks(),
        capabilities: [],
        offerCapabilities: false,
        environment: { vaultPath: vault, settings, invoke: (cmd, args) => invoke(cmd as never, args as never), egress },
        isPrivatePath: (path) => egress.isBlockedForCloud(path),
        runId: generateOrchestrationRunId(),
        billingEventId,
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
