// The sidebar: home, cards, file tree, footer and the quick-open panel. What other features may
// import.

export { DROP_PRIORITY, type DropPosition } from './dropRouter';
export { canDropOnTarget, moveFile, resolveVaultMarkdownName, withResolvedBasename } from './fileActions';
export { Sidebar } from './Sidebar';
export { useDropZone, type DropZoneOptions } from './useDropZone';
