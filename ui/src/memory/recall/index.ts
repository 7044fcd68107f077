// The Radiza Devu recall views: what the memory feature exports of them.

export { RecallPanel } from './RecallPanel';
