// The document editor and the media viewer: what other features may import.

export { Editor, chooseEditorView } from './Editor';
export { MediaViewer } from './MediaViewer';
export { markdownRenderExtension } from './markdownRender';
export { frontmatterFoldExtension } from './frontmatterFold';
export { countChars, countWords, estimateReadingTime, extractHeadings } from './textStats';
export { insertAtCursor, insertLinePrefix, wrapSelection } from './editorCommands';
export { searchPhrases } from './searchPhrases';
