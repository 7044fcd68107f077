// Private folders in the memory UI: what the memory feature exports of them.

export { SanctumPanel } from './SanctumPanel';
