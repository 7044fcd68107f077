// The assistant's capabilities: catalog and tool surface, dispatch, the server invoker, the
// local handlers with their enricher, and the cloud egress guard.

export * from './capabilityTypes';
export * from './catalog';
export * from './dispatch';
export * from './egressGuard';
export * from './handlerEnvironment';
export { buildLocalCapabilityHandlers } from './localHandlers';
export { projectBoundaryOf, type ProjectBoundary } from './projectBoundary';
export { holdsHostPath, isVaultRelativeDirectory, isVaultRelativePath, validateAgainstSchema } from './schemaCheck';
export { createServerInvoker, readInvokeEnvelope, type ServerInvokerOptions } from './serverInvoker';
export { makeVaultContextEnricher } from './vaultContextEnricher';
