// The crystal views of the Radiza Devu: what the memory feature exports of them.

export { CrystalMarkdown, type CrystalMarkdownProps } from './CrystalMarkdown';
export { citation_prefix, wikilink_prefix } from './crystalMarkdownRules';
export { SidebarMemoryCore, type MemoryTab, type SidebarMemoryCoreProps } from './SidebarMemoryCore';
