// Test-only: the fake remote service the chat's own tests run against, for other features'
// tests that talk to the same service.

export { useFakeRemote } from './task/testSupport';
