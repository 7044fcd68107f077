// The sidebar: home, cards, file tree, footer and the quick-open panel. What other features may
// import. A stand-in until the sidebar lands.

export { Sidebar } from './Sidebar';
