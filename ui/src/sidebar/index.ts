// The sidebar: home, cards, file tree, footer and the quick-open panel. What other features may
// import.

export { canDropOnTarget, moveFile, resolveVaultMarkdownName, vaultRelativeForNames, withResolvedBasename } from './fileActions';
export { Sidebar } from './Sidebar';
export { ComingSoon } from './ComingSoon';
