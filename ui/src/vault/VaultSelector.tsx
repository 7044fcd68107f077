// The full-window vault selector shown while no vault is open: "New Vault" slides to the create
// screen, "Open Local Vault" picks an existing folder.

import { useId, useState } from 'react';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { VaultCreateForm } from './VaultCreateForm';
import { openLocalVault, openVaultFromSelector } from './VaultSelectionService';
import { useCloudFolder } from './useCloudFolder';

export function VaultSelector() {
  const t = useT();
  const headingId = useId();
  const theme = useAppStore((s) => s.resolvedTheme);
  const cloudFolder = useCloudFolder();
  const [screen, setScreen] = useState<'main' | 'create'>('main');
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const open = async () => {
    setOpening(true);
    setError(null);
    try {
      await openLocalVault(openVaultFromSelector);
    } catch (err) {
      console.error('[VaultSelector] Open local vault error:', err);
      setError(t('vault.open_failed'));
    } finally {
      setOpening(false);
    }
  };

  return (
    <section className={`vault-picker vault-picker--${screen}`} aria-labelledby={headingId}>
      <img className="vault-picker__logo" src={theme === 'light' ? '/quorvantis_logo_light.png' : '/quorvantis_logo_dark.png'} alt="" aria-hidden="true" />
      <h1 id={headingId}>{t('sidebar.vault_picker_title')}</h1>
      {screen === 'main' ? (
        <div className="vault-picker__main">
          <p className="vault-picker__hint">{t('sidebar.vault_picker_hint')}</p>
          <button type="button" className="vault-picker__new" onClick={() => setScreen('create')}>
            {t('vault.new_vault')}
          </button>
          <button type="button" className="vault-picker__open" disabled={opening} onClick={() => void open()}>
            {opening ? t('vault.opening') : t('sidebar.open_local_vault')}
          </button>
          {error !== null && (
            <p className="vault-picker__error" role="alert">
              {error}
            </p>
          )}
        </div>
      ) : (
        <VaultCreateForm cloudFolder={cloudFolder ?? null} open={openVaultFromSelector} onBack={() => setScreen('main')} />
      )}
      <p className="vault-picker__caption">{t('vault.caption')}</p>
    </section>
  );
}
