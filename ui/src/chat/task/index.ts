// The chat's task client: one turn as a server task, its records for a restart, the recovery
// and the title watches.

export {
  createChatTaskPersistence,
  pendingChatBelongsToVault,
  pending_ctx_key,
  pending_task_id_key,
  title_watch_key,
  type ChatTaskPersistence,
  type ChatTitleWatch,
  type KeyValueStorage,
  type PendingChatTask,
  type RecoveryState,
} from './chatTaskRecords';
export {
  browserPageSignals,
  chat_task_deadline_ms,
  createChatTaskService,
  createPageChatTaskService,
  type ChatTaskEnvironment,
  type ChatTaskService,
  type PageSignals,
  type RecoveryHost,
  type TitleReadyHandler,
  type TurnOptions,
} from './ChatTaskService';
export {
  continuity_resume_schema,
  createContinuityResumeStore,
  type ContinuityResumeRecord,
  type ContinuityResumeStore,
  type ContinuitySubmitContext,
} from './continuityResumeStore';
export { chatSubmitBody, createTaskClient, type FetchLike, type SubmitOptions, type TaskClient } from './taskClient';
