// The crystal views of the Radiza Devu: what the memory feature exports of them.

export { SidebarMemoryCore, type SidebarMemoryCoreProps } from './SidebarMemoryCore';
