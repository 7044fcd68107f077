export { ChatPanel } from './ChatPanel';
export { AnswerMarkdown, type AnswerMarkdownProps } from './AnswerMarkdown';
export * from './answerPolicy';
