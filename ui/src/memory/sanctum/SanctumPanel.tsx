// The private-folder panel of the sidebar's "Private" card: the vault's sealed folders, sealing
// a folder and unsealing one.

import { useT } from '../../i18n';

export function SanctumPanel(props: { readonly vaultPath: string; readonly onClose: () => void }) {
  const t = useT();
  return (
    <div className="sanctum-panel" role="dialog" aria-label={t('sidebar.card_private_name')}>
      <p className="coming-soon">{t('sidebar.coming_soon')}</p>
      <button type="button" onClick={props.onClose}>
        {t('common.close')}
      </button>
    </div>
  );
}
