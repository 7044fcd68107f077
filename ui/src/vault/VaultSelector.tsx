// The full-window vault selector shown while no vault is open. A stand-in over the picker until
// vault selection lands.

export { VaultPicker as VaultSelector } from './VaultPicker';
