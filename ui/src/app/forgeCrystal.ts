// Forge Crystal from the core panel: crystallizes the active file and publishes its progress
// as the window event "quorvantis:forge-status". The crystallize client belongs to the memory
// services; until it lands, `crystallizeActiveFile` has nothing to run and the forge ends with
// its "skipped or failed" notice.

import { t } from '../i18n';
import { useAppStore } from '../shell';

export const forge_status_event = 'quorvantis:forge-status';

export type ForgeStatus = 'processing' | 'complete' | 'notice' | 'error';

export interface CrystallizeOutcome {
  /** File name of the crystal written, or null when nothing was written. */
  readonly crystalName: string | null;
  readonly lastStatus: string | null;
}

export type Crystallizer = (filePath: string, onStatus: (line: string) => void) => Promise<CrystallizeOutcome>;

const no_crystallizer: Crystallizer = async () => ({ crystalName: null, lastStatus: null });

function publish(status: ForgeStatus, message: string): void {
  window.dispatchEvent(new CustomEvent(forge_status_event, { detail: { status, message } }));
}

export async function forgeCrystal(crystallize: Crystallizer = no_crystallizer): Promise<void> {
  const { settings, activeFile } = useAppStore.getState();
  if (settings.apiKey === '') {
    alert(t('core.alert_no_api_key'));
    return;
  }
  if (activeFile === null) {
    alert(t('core.alert_no_active_file'));
    return;
  }
  publish('processing', t('core.forge_processing'));
  try {
    const outcome = await crystallize(activeFile, (line) => publish('processing', line));
    if (outcome.crystalName !== null) publish('complete', t('core.forge_crystal_forged', { name: outcome.crystalName }));
    else publish('notice', outcome.lastStatus ?? t('core.forge_skipped_or_failed'));
  } catch (err) {
    publish('error', t('core.forge_failed', { err: err instanceof Error ? err.message : String(err) }));
  }
}
