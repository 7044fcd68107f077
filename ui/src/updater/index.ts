// The update client: what other features may import.

export { UpdateToast } from './UpdateToast';
export { useUpdater, updaterClient } from './useUpdater';
export { useUpdaterStore, type UpdaterStatus, type UpdateInfo } from './updaterStore';
