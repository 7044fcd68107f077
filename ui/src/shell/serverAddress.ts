// The maker's API address of this run: the shell owns it (the built-in address, or the
// deployment's override), and the settings record keeps it in memory only, so it never lands in
// the settings file. Every window asks at its start; one that did not would send its remote
// calls to the built-in address, whatever the run uses. Without an answer the default stays.

import { useAppStore } from './appStore';
import { appService } from './shellServices';

export async function applyShellServerUrl(tag: string): Promise<void> {
  try {
    const serverUrl = await appService.serverUrl();
    if (typeof serverUrl === 'string' && serverUrl !== '') useAppStore.getState().updateSettings({ serverUrl });
  } catch (err) {
    console.error(`[${tag}] app.serverUrl failed:`, err);
  }
}
