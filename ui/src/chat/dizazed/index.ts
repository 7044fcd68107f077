// Dizazed, the editor's inline AI: its actions, request rules and remote client.

export * from './dizazedRules';
export {
  createDizazedClient,
  DizazedError,
  type CallOptions,
  type DizazedClient,
  type DizazedFailure,
  type DizazedPorts,
  type SynapseRequest,
} from './dizazedClient';
