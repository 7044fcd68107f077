// The update client for views: the store's fields and the client's operations. The first user
// on the page arms the silent check; every user listens for the menu's "Check for Updates…".
// Only the main window may check and install, so elsewhere the hook leaves the client idle.

import { useEffect } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { currentWindowLabel, listen } from '../shell';
import { UpdaterClient } from './UpdaterClient';
import { shell_updater_port } from './updaterPort';
import { useUpdaterStore } from './updaterStore';

export const menu_check_event = 'menu:check-for-updates';

let client: UpdaterClient | null = null;

export function updaterClient(): UpdaterClient {
  client ??= new UpdaterClient(shell_updater_port);
  return client;
}

export function useUpdater() {
  const state = useUpdaterStore(
    useShallow((s) => ({
      status: s.status,
      updateInfo: s.updateInfo,
      downloadProgress: s.downloadProgress,
      downloadedBytes: s.downloadedBytes,
      error: s.error,
      retryCount: s.retryCount,
      retryCountdown: s.retryCountdown,
      lastCheckedAt: s.lastCheckedAt,
    })),
  );

  useEffect(() => {
    if (currentWindowLabel() !== 'main') return;
    const updater = updaterClient();
    updater.armSilentCheck();
    let unlisten: (() => Promise<void>) | null = null;
    let active = true;
    void listen(menu_check_event, () => void updater.check(true)).then(
      (stop) => {
        if (active) unlisten = stop;
        else void stop();
      },
      (err) => console.error('[Updater] Menu listener failed:', err),
    );
    return () => {
      active = false;
      void unlisten?.();
    };
  }, []);

  const updater = updaterClient();
  return {
    ...state,
    check: (manual: boolean) => updater.check(manual),
    downloadAndInstall: () => updater.downloadAndInstall(),
    restart: () => updater.restart(),
    dismiss: () => updater.dismiss(),
    retry: () => updater.retry(),
  };
}
