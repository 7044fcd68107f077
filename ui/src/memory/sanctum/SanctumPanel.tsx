// The private-folder panel of the sidebar's "Private" card: the vault's sealed folders, each
// with Unseal, and a picker of the folders that can be sealed. Every action asks first; while
// one runs the panel cannot be closed (button, Escape and backdrop all wait for it).

import { useEffect, useMemo, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useCountFormat, useT } from '../../i18n';
import { offerableFolders, rootLabel } from './folderPicker';
import { confirmSanctumAction, openSanctumPanel, retrySanctumRoots, showFolderPicker } from './sanctumPanelService';
import { useSanctumPanelStore } from './sanctumPanelStore';
import './sanctumPanel.css';

function ConfirmBox(props: { vaultPath: string }) {
  const t = useT();
  const { asking, busy } = useSanctumPanelStore(useShallow((s) => ({ asking: s.asking, busy: s.busy })));
  if (asking === null) return null;
  const folder = rootLabel(props.vaultPath, asking.path);
  const sealing = asking.action === 'seal';
  const title = t(sealing ? 'private_folders.seal_title' : 'private_folders.unseal_title');
  return (
    <div className="sanctum-panel__confirm-layer">
      <section className={`sanctum-panel__confirm${sealing ? '' : ' is-unseal'}`} role="alertdialog" aria-label={title}>
        <h3>{title}</h3>
        <p>{t(sealing ? 'shell.private_notice' : 'shell.private_revoke_body', { folder })}</p>
        <div className="sanctum-panel__buttons">
          {/* The question takes the focus on its safe answer, so Enter never seals or unseals by accident. */}
          <button type="button" autoFocus disabled={busy} onClick={() => useSanctumPanelStore.getState().cancelAsk()}>
            {t('common.cancel')}
          </button>
          <button type="button" className="is-primary" disabled={busy} onClick={() => void confirmSanctumAction(props.vaultPath)}>
            {busy ? t('private_folders.working') : t(sealing ? 'private_folders.seal_confirm' : 'private_folders.unseal')}
          </button>
        </div>
      </section>
    </div>
  );
}

function Messages(props: { vaultPath: string }) {
  const t = useT();
  const count = useCountFormat();
  const { error, notice } = useSanctumPanelStore(useShallow((s) => ({ error: s.error, notice: s.notice })));
  return (
    <>
      {error !== null && (
        <p className="sanctum-panel__error" role="alert">
          {error.kind === 'literal' ? error.text : t('private_folders.action_failed', { error: error.detail })}
        </p>
      )}
      {notice !== null && (
        <p className="sanctum-panel__notice" role="status">
          {notice.kind === 'sealed'
            ? t('private_folders.sealed_notice', { folder: rootLabel(props.vaultPath, notice.path), count: count(notice.purgedVectors) })
            : t('private_folders.unsealed_notice', { folder: rootLabel(props.vaultPath, notice.path) })}
        </p>
      )}
    </>
  );
}

function SealedRoots(props: { vaultPath: string }) {
  const t = useT();
  const { roots, busy } = useSanctumPanelStore(useShallow((s) => ({ roots: s.roots, busy: s.busy })));
  return (
    <section className="sanctum-panel__section" aria-label={t('private_folders.sealed_heading')}>
      <h3>{t('private_folders.sealed_heading')}</h3>
      {roots.phase === 'loading' && roots.paths.length === 0 && <p className="sanctum-panel__quiet">{t('private_folders.loading')}</p>}
      {roots.phase === 'error' && (
        <div className="sanctum-panel__load-error" role="alert">
          <p>{t('shell.private_load_error')}</p>
          <button type="button" onClick={() => void retrySanctumRoots(props.vaultPath)}>
            {t('common.retry')}
          </button>
        </div>
      )}
      {roots.phase === 'ready' && roots.paths.length === 0 && <p className="sanctum-panel__quiet">{t('private_folders.empty')}</p>}
      {roots.paths.length > 0 && (
        <ul className="sanctum-panel__roots">
          {roots.paths.map((root) => {
            const label = rootLabel(props.vaultPath, root);
            return (
              <li key={root} className="sanctum-panel__root">
                <span className="sanctum-panel__seal" aria-hidden="true" />
                <span className="sanctum-panel__path" title={label}>
                  {label}
                </span>
                <button
                  type="button"
                  aria-label={t('private_folders.unseal_label', { folder: label })}
                  disabled={busy}
                  onClick={() => useSanctumPanelStore.getState().ask('unseal', root)}
                >
                  {t('private_folders.unseal')}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

function FolderPicker(props: { vaultPath: string }) {
  const t = useT();
  const { picker, roots, busy } = useSanctumPanelStore(useShallow((s) => ({ picker: s.picker, roots: s.roots, busy: s.busy })));
  const [filter, setFilter] = useState('');
  const folders = picker?.folders ?? null;
  const offered = useMemo(() => (folders === null ? [] : offerableFolders(folders, roots.paths, filter)), [folders, roots.paths, filter]);
  if (picker === null) {
    return (
      <button
        type="button"
        className="sanctum-panel__open-picker"
        disabled={busy || roots.phase !== 'ready'}
        onClick={() => {
          setFilter('');
          void showFolderPicker(props.vaultPath);
        }}
      >
        {t('private_folders.seal_folder')}
      </button>
    );
  }
  return (
    <section className="sanctum-panel__section sanctum-panel__picker" aria-label={t('private_folders.picker_heading')}>
      <div className="sanctum-panel__picker-head">
        <h3>{t('private_folders.picker_heading')}</h3>
        <button type="button" className="sanctum-panel__link" disabled={busy} onClick={() => useSanctumPanelStore.getState().pickerClosed()}>
          {t('common.cancel')}
        </button>
      </div>
      <input
        type="search"
        className="sanctum-panel__filter"
        value={filter}
        placeholder={t('private_folders.filter_placeholder')}
        aria-label={t('private_folders.filter_placeholder')}
        onChange={(event) => setFilter(event.currentTarget.value)}
      />
      {folders === null && <p className="sanctum-panel__quiet">{t('private_folders.scanning')}</p>}
      {folders !== null && offered.length === 0 && (
        <p className="sanctum-panel__quiet">
          {filter.trim() === '' ? t('private_folders.no_folders') : t('private_folders.no_match', { filter: filter.trim() })}
        </p>
      )}
      {offered.length > 0 && (
        <ul className="sanctum-panel__folders">
          {offered.map((folder) => {
            const label = rootLabel(props.vaultPath, folder.path);
            return (
              <li key={folder.path}>
                <button
                  type="button"
                  className="sanctum-panel__folder"
                  style={{ paddingInlineStart: `${10 + Math.min(folder.depth, 8) * 14}px` }}
                  title={label}
                  disabled={busy}
                  onClick={() => useSanctumPanelStore.getState().ask('seal', folder.path)}
                >
                  <span className="sanctum-panel__folder-name">{folder.name}</span>
                  {folder.depth > 0 && <span className="sanctum-panel__folder-path">{label}</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

export function SanctumPanel(props: { readonly vaultPath: string; readonly onClose: () => void }) {
  const t = useT();
  const box = useRef<HTMLDivElement>(null);
  const { vaultPath, onClose } = props;

  useEffect(() => {
    void openSanctumPanel(vaultPath);
  }, [vaultPath]);

  // Escape first takes back a pending question, then closes; neither while an action runs.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.isComposing) return;
      const state = useSanctumPanelStore.getState();
      if (state.busy) return;
      event.preventDefault();
      if (state.asking !== null) state.cancelAsk();
      else onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  // The panel takes the focus when it opens and gives it back when it closes.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    box.current?.focus();
    return () => before?.focus();
  }, []);

  const busy = useSanctumPanelStore((s) => s.busy);
  const close = () => {
    if (!useSanctumPanelStore.getState().busy) onClose();
  };

  return (
    <div
      className="sanctum-backdrop"
      data-testid="sanctum-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div className="sanctum-panel" role="dialog" aria-modal="true" aria-label={t('private_folders.title')} aria-busy={busy} ref={box} tabIndex={-1}>
        <header className="sanctum-panel__header">
          <span className="sanctum-panel__mark" aria-hidden="true" />
          <div className="sanctum-panel__titles">
            <h2>{t('private_folders.title')}</h2>
            <p>{t('private_folders.intro')}</p>
          </div>
          <button type="button" className="sanctum-panel__close" aria-label={t('common.close')} title={t('common.close')} disabled={busy} onClick={close}>
            ×
          </button>
        </header>
        <div className="sanctum-panel__body">
          <SealedRoots vaultPath={vaultPath} />
          <Messages vaultPath={vaultPath} />
          <FolderPicker vaultPath={vaultPath} />
        </div>
        <ConfirmBox vaultPath={vaultPath} />
      </div>
    </div>
  );
}
