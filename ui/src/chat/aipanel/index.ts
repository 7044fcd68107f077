// The assistant's panel beside the workspace.

export { AIPanel } from './AIPanel';
export { PanelShownContext } from './panelShown';
