// The chat panel: the conversation on screen, answers rendered safely, and the input whose send
// button becomes a stop button while a turn streams.

import { useEffect, useRef, useState } from "react";
import { useT } from "../../i18n/useT";
import { openerService } from "../../shell/shellServices";
import { deriveConversationInputPolicy, useChatStore, type ChatMessage } from "../conversation";
import { sendChatMessage, type RunningTurn, type TurnPorts } from "../turn";
import { AnswerMarkdown } from "./AnswerMarkdown";
import { ConfirmationCard } from "./ConfirmationCard";
import { createPanelTurnPorts, persistChatSelection, startTurnRecovery } from "./turnWiring";

const EMPTY_MANIFEST: ReadonlySet<string> = new Set();

function MessageView(props: { message: ChatMessage; onResumed: (turn: RunningTurn) => void }) {
  const t = useT();
  const { message } = props;
  if (message.role === "user") return <div className="chat-message chat-message--user">{message.content}</div>;
  return (
    <div className="chat-message chat-message--assistant" data-streaming={message.isStreaming ? "true" : undefined}>
      {message.content === "" && message.isStreaming ? (
        <span className="chat-message__waiting">...</span>
      ) : (
        <AnswerMarkdown
          text={message.content}
          manifest={EMPTY_MANIFEST}
          onLink={(action) => {
            if (action.kind === "open") void openerService.openUrl(action.url);
          }}
        />
      )}
      <ConfirmationCard message={message} onResumed={props.onResumed} />
      {message.isStreaming ? <span className="chat-message__generating">{t("chat.generating")}</span> : null}
    </div>
  );
}

export function ChatPanel(props: { ports?: () => TurnPorts }) {
  const t = useT();
  const messages = useChatStore((s) => s.messages);
  const notice = useChatStore((s) => s.memoryIndicator);
  const [draft, setDraft] = useState("");
  const running = useRef<RunningTurn | null>(null);
  const policy = deriveConversationInputPolicy(messages);
  const streaming = policy.activity === "streaming";
  useEffect(() => {
    persistChatSelection();
    startTurnRecovery();
  }, []);

  function track(turn: RunningTurn) {
    running.current = turn;
    void turn.done
      .catch((error: unknown) => console.error("[chat] turn failed outside its own handling:", error))
      .finally(() => {
        if (running.current === turn) running.current = null;
      });
  }

  function send() {
    if (streaming) return;
    const text = draft;
    if (text.trim() === "") return;
    setDraft("");
    useChatStore.getState().closeAllMenus();
    track(sendChatMessage((props.ports ?? createPanelTurnPorts)(), text));
  }

  return (
    <div className="chat-panel">
      <div className="chat-panel__messages" role="log">
        {messages.length === 0 ? <p className="workspace__placeholder">{t("chat.empty_state")}</p> : messages.map((message) => <MessageView key={message.id} message={message} onResumed={track} />)}
      </div>
      {notice ? <div className="chat-panel__notice" role="status">{notice.label}</div> : null}
      <form
        className="chat-panel__input"
        onSubmit={(event) => {
          event.preventDefault();
          send();
        }}
      >
        <textarea
          value={draft}
          placeholder={t("chat.input_placeholder")}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
              event.preventDefault();
              send();
            }
          }}
        />
        {streaming ? (
          <button type="button" onClick={() => running.current?.stop()}>
            {t("chat.stop")}
          </button>
        ) : (
          <button type="submit" disabled={policy.activity === "waiting_confirmation"}>
            {t("chat.send")}
          </button>
        )}
      </form>
    </div>
  );
}
