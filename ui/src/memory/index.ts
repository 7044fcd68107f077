// Memory services of the open vault: what other features may import.

export { buildSearchIndex } from './searchIndexClient';
export { resetPerVaultStores, type PerVaultResetOptions } from './perVaultStores';
export {
  initSanctumSet,
  refreshSanctumSet,
  resetSanctumSetService,
  sanctum_refresh_quiet_ms,
  sanctum_set_ready_event,
} from './sanctumSetService';
export { VaultEventBus, vaultEventBus, type VaultEventSubscriber, type VaultWatchStarter } from './vaultEventBus';
