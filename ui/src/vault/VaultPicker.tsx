// The vault picker is the vault selector; the old name stays for the views that mount it.

export { VaultSelector as VaultPicker } from './VaultSelector';
