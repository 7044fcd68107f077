// The library panel opened from the sidebar footer: the known vaults, switching between them,
// creating and opening vaults, and each entry's menu. Closing the panel cancels a running switch.

import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { openerService, samePath, useAppStore } from '../shell';
import { VaultCreateForm } from './VaultCreateForm';
import { openLocalVault, openVaultFromLibrary, switchOutcomeAsError } from './VaultSelectionService';
import { copyLibraryPath, removeLibraryEntry, renameLibraryEntry } from './VaultLibraryService';
import { cancelActiveVaultSwitch, isVaultSwitchPending } from './vaultSwitch';
import { useCloudFolder } from './useCloudFolder';

type Feedback = { path: string; state: 'pending' | 'spinner' | 'slow' | 'failed' } | null;

export function VaultLibraryPanel(props: { readonly onClose: () => void }) {
  const t = useT();
  const vaultList = useAppStore((s) => s.vaultList);
  const vaultPath = useAppStore((s) => s.vaultPath);
  const cloudFolder = useCloudFolder();
  const [screen, setScreen] = useState<'main' | 'create'>('main');
  const [feedback, setFeedback] = useState<Feedback>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; path: string; name: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const panel = useRef<HTMLDivElement>(null);
  // A switch may end after this panel was closed and another opened: only a live panel closes.
  const mounted = useRef(true);
  const closeIfMounted = () => {
    if (mounted.current) props.onClose();
  };

  const clearTimers = () => {
    for (const timer of timers.current) clearTimeout(timer);
    timers.current = [];
  };

  const close = () => {
    cancelActiveVaultSwitch();
    clearTimers();
    setFeedback(null);
    props.onClose();
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      cancelActiveVaultSwitch();
      clearTimers();
    };
  }, []);

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (panel.current && !panel.current.contains(event.target as Node)) close();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  });

  const choose = async (path: string) => {
    clearTimers();
    setFeedback({ path, state: 'pending' });
    timers.current.push(setTimeout(() => setFeedback((f) => (f?.path === path ? { path, state: 'spinner' } : f)), 250));
    timers.current.push(setTimeout(() => setFeedback((f) => (f?.path === path ? { path, state: 'slow' } : f)), 1200));
    const outcome = await openVaultFromLibrary(path);
    clearTimers();
    if (outcome.outcome === 'success') {
      setFeedback(null);
      closeIfMounted();
    } else if (outcome.outcome === 'failed') {
      console.error('[VaultLibrary] Switch failed:', outcome.error);
      setFeedback({ path, state: 'failed' });
    } else {
      setFeedback((f) => (f?.path === path ? null : f));
    }
  };

  const openFromLibrary = async (path: string) => switchOutcomeAsError(await openVaultFromLibrary(path));

  const openLocal = async () => {
    setError(null);
    try {
      if (await openLocalVault(openFromLibrary)) closeIfMounted();
    } catch (err) {
      console.error('[VaultSelector] Open local vault error:', err);
      setError(t('vault.open_failed'));
    }
  };

  const menuAction = async (action: 'rename' | 'reveal' | 'copy' | 'remove') => {
    if (!menu) return;
    const { path, name } = menu;
    setMenu(null);
    try {
      if (action === 'rename') await renameLibraryEntry(path, window.prompt(t('vault.rename_prompt'), name));
      if (action === 'reveal') await openerService.revealItemInDir(path);
      if (action === 'copy') await copyLibraryPath(path);
      if (action === 'remove') {
        await removeLibraryEntry(path);
        closeIfMounted();
      }
    } catch (err) {
      console.error('[VaultLibrary] Menu action failed:', action, err);
    }
  };

  const pending = isVaultSwitchPending();
  return (
    <div className="vault-library" ref={panel} role="dialog" aria-label={t('vault.library_title')}>
      <header className="vault-library__header">
        <h2>{t('vault.library_title')}</h2>
        <button type="button" aria-label={t('common.close')} onClick={close}>
          ×
        </button>
      </header>
      {screen === 'main' ? (
        <>
          <ul className="vault-library__list">
            {vaultList.map((entry) => {
              const mine = feedback?.path === entry.path ? feedback : null;
              const isOpen = !pending && vaultPath !== null && samePath(vaultPath, entry.path);
              return (
                <li key={entry.path}>
                  <button
                    type="button"
                    className={`vault-library__entry${isOpen ? ' is-open' : ''}`}
                    data-ctx-type="vault-lib"
                    data-ctx-path={entry.path}
                    data-ctx-name={entry.name}
                    aria-current={isOpen ? 'true' : undefined}
                    disabled={mine !== null && mine.state !== 'failed'}
                    onClick={() => void choose(entry.path)}
                    onContextMenu={(event) => {
                      event.preventDefault();
                      setMenu({ x: event.clientX, y: event.clientY, path: entry.path, name: entry.name });
                    }}
                  >
                    <span className="vault-library__name">{entry.name}</span>
                    <span className="vault-library__path">{entry.path}</span>
                    {mine?.state === 'spinner' && <span className="spinner" aria-hidden="true" />}
                    {mine?.state === 'slow' && <span className="vault-library__note">{t('vault.still_opening')}</span>}
                    {mine?.state === 'failed' && <span className="vault-library__note">{t('vault.switch_failed_retry')}</span>}
                  </button>
                </li>
              );
            })}
          </ul>
          <div className="vault-library__actions">
            <button type="button" onClick={() => setScreen('create')}>
              {t('vault.new_vault')}
            </button>
            <button type="button" onClick={() => void openLocal()}>
              {t('sidebar.open_local_vault')}
            </button>
            <button type="button" disabled>
              {t('sidebar.open_from_sync')}
            </button>
          </div>
          {error !== null && <p role="alert">{error}</p>}
        </>
      ) : (
        <VaultCreateForm cloudFolder={cloudFolder ?? null} open={openFromLibrary} onBack={() => setScreen('main')} onCreated={closeIfMounted} />
      )}
      {menu && (
        <div className="context-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
          <button type="button" role="menuitem" onClick={() => void menuAction('rename')}>
            {t('vault.rename_display_name')}
          </button>
          <button type="button" role="menuitem" onClick={() => void menuAction('reveal')}>
            {t('sidebar.reveal_in_file_manager')}
          </button>
          <button type="button" role="menuitem" onClick={() => void menuAction('copy')}>
            {t('sidebar.copy_path')}
          </button>
          <button type="button" role="menuitem" onClick={() => void menuAction('remove')}>
            {t('sidebar.remove_from_library')}
          </button>
        </div>
      )}
    </div>
  );
}
