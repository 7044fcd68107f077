// The remote AI service as every task client speaks it: addresses and headers, records, the
// event-stream reader, error classes and identifiers, and the legacy `/chat` client.

export { streamChat, streamChatWithRetry, type ChunkHandler, type FrameHandler, type RetryOptions } from './chatApi';
export { createEventSplitter, eventData, readEventStream, type EventSplitter } from './eventStream';
export { baseUrlFor, readErrorBody, remoteHeaders, taskPath, taskQuery, textField, type BaseStyle, type HeaderOptions, type TaskQuery } from './remoteHttp';
export {
  isTerminalChatStatus,
  terminal_chat_statuses,
  type RemoteSettings,
  type TaskFrame,
  type TaskSnapshot,
  type TaskStatus,
  type TaskSubmitAnswer,
  type TaskSubmitBody,
  type TitleWatchState,
} from './remoteTypes';
export {
  ChatTaskHttpError,
  errorMessage,
  isAbortError,
  isRecoverableChatTaskError,
  isResultGone,
  isTaskStateUnavailable,
  RecoverableChatTaskError,
  type RecoverableOptions,
} from './taskErrors';
export { generateChatBillingEventId, generateChatSessionId, generateOrchestrationRunId, withChatBillingEventId } from './taskIds';
