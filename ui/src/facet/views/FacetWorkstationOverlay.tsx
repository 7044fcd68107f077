// The full-window workstation over the workspace. It opens on "facet:open-workstation" while a
// vault is open and Vovov is not the active panel, keeps the workspace inert while open, and
// gives focus back to whatever opened it.

import './facet.css';
import { useEffect, useRef, useState, type SyntheticEvent } from 'react';
import { useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { LazyFacetRuntimeSurface as FacetRuntimeSurface } from './lazyRuntimeSurface';

export const FACET_OPEN_EVENT = 'facet:open-workstation';

export function requestFacetWorkstationOpen(): void {
  const invoker = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  window.dispatchEvent(new CustomEvent(FACET_OPEN_EVENT, { detail: { invoker } }));
}

function workspaceElement(): HTMLElement | null {
  return document.querySelector<HTMLElement>('[data-quorvantis-workspace]');
}

export function FacetWorkstationOverlay() {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const activePanel = useAppStore((s) => s.activePanel);
  const serverUrl = useAppStore((s) => s.settings.serverUrl);
  const apiKey = useAppStore((s) => s.settings.apiKey);
  const [open, setOpen] = useState(false);
  const invoker = useRef<HTMLElement | null>(null);
  const dialog = useRef<HTMLDivElement | null>(null);
  const blocked = vaultPath === null || activePanel === 'prism';

  useEffect(() => {
    const onOpen = (event: Event) => {
      const state = useAppStore.getState();
      if (state.vaultPath === null || state.activePanel === 'prism') return;
      invoker.current = (event as CustomEvent<{ invoker: HTMLElement | null }>).detail?.invoker ?? null;
      setOpen(true);
    };
    window.addEventListener(FACET_OPEN_EVENT, onOpen);
    return () => window.removeEventListener(FACET_OPEN_EVENT, onOpen);
  }, []);

  useEffect(() => {
    if (open && blocked) setOpen(false);
  }, [open, blocked]);

  useEffect(() => {
    if (!open) return;
    const root = document.documentElement;
    const workspace = workspaceElement();
    root.setAttribute('data-facet-workstation-open', 'true');
    workspace?.setAttribute('inert', '');
    workspace?.setAttribute('aria-hidden', 'true');
    if (dialog.current && !dialog.current.contains(document.activeElement)) dialog.current.focus();
    return () => {
      root.removeAttribute('data-facet-workstation-open');
      workspace?.removeAttribute('inert');
      workspace?.removeAttribute('aria-hidden');
      const back = invoker.current;
      requestAnimationFrame(() => {
        if (back && document.contains(back)) back.focus();
        else document.querySelector<HTMLElement>('[data-facet-workstation-trigger="true"]')?.focus();
      });
    };
  }, [open]);

  if (!open || blocked) return null;
  const stop = (event: SyntheticEvent) => event.stopPropagation();
  return (
    <div
      ref={dialog}
      className="facet-overlay"
      role="dialog"
      aria-modal="true"
      aria-label={t('facet.workstation')}
      tabIndex={-1}
      onKeyDown={stop}
      onMouseDown={stop}
      onContextMenu={stop}
    >
      <FacetRuntimeSurface
        vaultPath={vaultPath}
        settings={{ serverUrl, apiKey }}
        shell="desktop"
        presentation="quick"
        onClose={() => setOpen(false)}
        onPinPreview={(assetId) => useAppStore.getState().pinFacetPreview(assetId)}
      />
    </div>
  );
}
