// The Radiza Devu recall views: what the memory feature exports of them.

export { RecallPanel } from './RecallPanel';
export { registerRecallPorts, type RecallPorts } from './recallPorts';
export { resetRecall } from './recallStore';
