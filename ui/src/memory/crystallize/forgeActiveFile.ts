// Forge Crystal, as the core panel and the sidebar's footer run it: crystallizes the file open
// in the editor. Without a key or an open file it says why in the forge status instead of
// sending anything; while the crystallizer works its notices pass through beneath the status.

import { t } from '../../i18n';
import { useAppStore } from '../../shell';
import { forgeCrystal, type ForgeRequest, type ForgeResult } from './crystallizeClient';
import { useForgeStatusStore } from './forgeStatusStore';

/** The crystallizer a forge calls; the crystallize client's by default. */
export type Crystallizer = (request: ForgeRequest) => Promise<ForgeResult>;

let running = false;

export async function forgeActiveFile(crystallize: Crystallizer = forgeCrystal): Promise<void> {
  const status = useForgeStatusStore.getState();
  const { settings, activeFile, vaultPath } = useAppStore.getState();
  if (!settings.apiKey) return status.publish('notice', t('core.alert_no_api_key'));
  if (!activeFile || !vaultPath) return status.publish('notice', t('core.alert_no_active_file'));
  if (running) return;
  running = true;
  status.setNotice(null);
  status.publish('processing', t('core.forge_processing'));
  try {
    const result = await crystallize({
      activeFile,
      vaultPath,
      settings,
      onStatus: (message) => {
        useForgeStatusStore.getState().setNotice(message);
      },
    });
    if (result.crystalPath !== null) {
      status.publish('complete', t('core.forge_crystal_forged', { name: result.crystalPath.slice(result.crystalPath.lastIndexOf('/') + 1) }));
    } else {
      status.publish('notice', result.lastStatus ?? t('core.forge_skipped_or_failed'));
    }
  } catch (err) {
    status.publish('error', t('core.forge_failed', { err: err instanceof Error ? err.message : String(err) }));
  } finally {
    running = false;
  }
}
