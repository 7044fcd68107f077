// The full-window vault picker shown while no vault is open.

import { useId } from 'react';
import { useT } from '../i18n';
import { requestOpenLocalVault } from './VaultSelectionService';

export function VaultPicker() {
  const t = useT();
  const headingId = useId();
  return (
    <section className="vault-picker" aria-labelledby={headingId}>
      <h1 id={headingId}>{t('sidebar.vault_picker_title')}</h1>
      <p className="vault-picker__hint">{t('sidebar.vault_picker_hint')}</p>
      <button type="button" className="vault-picker__open" onClick={requestOpenLocalVault}>
        {t('sidebar.open_local_vault')}
      </button>
    </section>
  );
}
