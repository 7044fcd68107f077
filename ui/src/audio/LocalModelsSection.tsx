// The "Local Models" section of the settings centre: a summary of the speech models and the way into
// the manager overlay. It reads the service only through the settings provider.

import { useSyncExternalStore } from 'react';
import { useT } from '../i18n';
import {
  getSettingsLocalModelsProvider,
  subscribeSettingsLocalModelsProvider,
  type LocalModelSnapshot,
  type SettingsLocalModelsProvider,
} from './LocalModelService';
import { formatModelSize } from './localModelUtils';

const no_snapshot = (): null => null;
const no_subscription = () => () => undefined;

export function useSettingsLocalModels(): { provider: SettingsLocalModelsProvider | null; snapshot: LocalModelSnapshot | null } {
  // The same reader serves the server snapshot, so the views also render to static markup.
  const provider = useSyncExternalStore(subscribeSettingsLocalModelsProvider, getSettingsLocalModelsProvider, getSettingsLocalModelsProvider);
  const read = provider ? () => provider.getSnapshot() : no_snapshot;
  const snapshot = useSyncExternalStore(provider ? (listener: () => void) => provider.subscribe(listener) : no_subscription, read, read);
  return { provider, snapshot };
}

export function LocalModelsSection() {
  const t = useT();
  const { provider, snapshot } = useSettingsLocalModels();
  const heading = t('settings.local_model_manager_title').toUpperCase();
  if (!provider || !snapshot || snapshot.status === 'unavailable') {
    return (
      <div className="local-models-section" data-testid="local-models-placeholder">
        <h3>{heading}</h3>
        <p>
          <strong>{t('settings.local_models_not_connected')}</strong>
        </p>
        <p>{t('settings.local_models_placeholder_hint')}</p>
      </div>
    );
  }
  const families = [...new Set(snapshot.models.map((m) => m.family))];
  return (
    <div className="local-models-section">
      <h3>{heading}</h3>
      <p>{t('settings.local_models_intro')}</p>
      {families.map((family) => {
        const models = snapshot.models.filter((m) => m.family === family);
        const present = models.filter((m) => m.state !== 'available');
        const active = models.find((m) => m.state === 'active');
        return (
          <div key={family} className="local-models-section__family" data-testid={`local-models-family-${family}`}>
            <strong>{familyName(t, family)}</strong>
            <span>{active ? `${active.label} · ${t('settings.local_model_in_use')}` : t('settings.local_model_not_downloaded')}</span>
            <span>
              {t('settings.local_model_installed_count', { installed: present.length, total: models.length })} ·{' '}
              {formatModelSize(present.reduce((sum, m) => sum + m.sizeBytes, 0))}
            </span>
          </div>
        );
      })}
      {snapshot.canManage ? (
        <button type="button" onClick={() => provider.openManager()}>
          {t('settings.local_model_manage')}
        </button>
      ) : null}
    </div>
  );
}

export function familyName(t: ReturnType<typeof useT>, family: string): string {
  return family === 'transcription' ? t('settings.local_model_family_transcription') : family;
}
