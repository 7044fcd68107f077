// The create screen shared by the selector and the library panel: a name, a location (the cloud
// folder while its toggle is on, else a folder chosen with "Browse…") and the create button.

import { useState } from 'react';
import { useT } from '../i18n';
import { createVault, pickFolder, type VaultOpener } from './VaultSelectionService';

export function VaultCreateForm(props: {
  readonly cloudFolder: string | null;
  readonly open: VaultOpener;
  readonly onBack: () => void;
  readonly onCreated?: () => void;
}) {
  const t = useT();
  const [name, setName] = useState('');
  const [location, setLocation] = useState('');
  const [useCloud, setUseCloud] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const target = props.cloudFolder !== null && useCloud ? props.cloudFolder : location;
  const allowed = name.trim() !== '' && target !== '' && !busy;

  const create = async () => {
    if (!allowed) return;
    setBusy(true);
    setError(null);
    try {
      await createVault(name, target, props.open);
      props.onCreated?.();
    } catch (err) {
      console.error('[VaultSelector] Create vault error:', err);
      setError(t('vault.create_failed'));
    } finally {
      setBusy(false);
    }
  };

  const browse = async () => {
    const folder = await pickFolder(t('vault.select_location_title')).catch(() => null);
    if (folder !== null) setLocation(folder);
  };

  return (
    <div className="vault-create">
      <button type="button" className="vault-create__back" onClick={props.onBack}>
        {t('common.back')}
      </button>
      <label className="vault-create__field">
        <span>{t('vault.name_label')}</span>
        <input
          value={name}
          autoFocus
          placeholder={t('vault.name_placeholder')}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.nativeEvent.isComposing) void create();
          }}
        />
      </label>
      {props.cloudFolder !== null && (
        <label className="vault-create__cloud">
          <input type="checkbox" checked={useCloud} onChange={(event) => setUseCloud(event.target.checked)} />
          {t('vault.store_in_cloud')}
        </label>
      )}
      {(props.cloudFolder === null || !useCloud) && (
        <div className="vault-create__location">
          <span className="vault-create__path" data-testid="vault-location">
            {location || t('vault.no_location')}
          </span>
          <button type="button" onClick={() => void browse()}>
            {t('vault.browse')}
          </button>
        </div>
      )}
      <button type="button" className="vault-create__submit" disabled={!allowed} onClick={() => void create()}>
        {busy ? t('vault.creating') : t('vault.create')}
      </button>
      {error !== null && (
        <p className="vault-create__error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
