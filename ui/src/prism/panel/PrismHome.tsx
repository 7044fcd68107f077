// The Vovov home: the header, the side navigation and the section it shows (decks, themes,
// image library, shared links), with the home's dialogs and context menu.

import { useEffect } from 'react';
import { IconButton } from '../common/IconButton';
import { useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { CreateDeckDialog, NotePickerDialog, PasteTextDialog } from './CreateDialogs';
import { DeckContextMenu, DeckRenameDialog, DeleteDeckDialog } from './DeckMenus';
import { HomeView } from './HomeView';
import { ImageLibraryView } from './ImageLibraryView';
import { leavePrism, openHomeInNewWindow, rescanDecks } from './homeActions';
import { useHomeStore, type HomeSection } from './homeStore';
import { SharedLinksView } from './SharedLinksView';
import { TemplatesView } from './TemplatesView';

const sections: ReadonlyArray<
  readonly [HomeSection, 'prism.sidebar_menu_home' | 'prism.sidebar_menu_templates' | 'prism.sidebar_menu_library' | 'prism.sidebar_menu_links', string]
> = [
  ['home', 'prism.sidebar_menu_home', '◇'],
  ['templates', 'prism.sidebar_menu_templates', '▦'],
  ['library', 'prism.sidebar_menu_library', '▣'],
  ['links', 'prism.sidebar_menu_links', '⛓'],
];

function HomeHeader({ detached }: { detached: boolean }) {
  const t = useT();
  const scanning = useHomeStore((s) => s.scanning);
  const back = detached ? t('prism.topbar_close_window') : t('prism.topbar_back_to_core');
  return (
    <header className="prism-topbar">
      <IconButton label={back} onClick={() => leavePrism(detached)}>
        ←
      </IconButton>
      <span className="prism-topbar__brand">{t('prism.header_brand')}</span>
      <span className="prism-topbar__spacer" />
      <button
        type="button"
        className={`prism-icon-button${scanning ? ' is-spinning' : ''}`}
        aria-label={t('prism.topbar_refresh')}
        title={t('prism.topbar_refresh')}
        onClick={() => void rescanDecks()}
      >
        ↻
      </button>
      {!detached && (
        <button type="button" className="prism-button prism-button--quiet" onClick={() => void openHomeInNewWindow()}>
          {t('prism.topbar_new_window')}
        </button>
      )}
    </header>
  );
}

function HomeNav({ detached }: { detached: boolean }) {
  const t = useT();
  const section = useHomeStore((s) => s.section);
  const showSection = useHomeStore((s) => s.showSection);
  return (
    <nav className="prism-nav" aria-label={t('prism.header_brand')}>
      <div className="prism-nav__mark">
        <span className="prism-nav__logo" aria-hidden="true">
          ◈
        </span>
        <span className="prism-nav__tagline">{t('sidebar.card_prism_tagline')}</span>
      </div>
      <ul className="prism-nav__items">
        {sections.map(([id, label, icon]) => (
          <li key={id}>
            <button
              type="button"
              className={`prism-nav__item${section === id ? ' is-active' : ''}`}
              aria-current={section === id ? 'page' : undefined}
              onClick={() => showSection(id)}
            >
              <span aria-hidden="true">{icon}</span> {t(label)}
            </button>
          </li>
        ))}
      </ul>
      {/* The settings centre lives in the main window; a deck window has none to open. */}
      {!detached && (
        <button type="button" className="prism-nav__item prism-nav__settings" onClick={() => useAppStore.getState().setSettingsOpen(true)}>
          <span aria-hidden="true">⚙</span> {t('prism.sidebar_menu_settings')}
        </button>
      )}
    </nav>
  );
}

function HomeDialogs() {
  const dialog = useHomeStore((s) => s.dialog);
  if (!dialog) return null;
  switch (dialog.kind) {
    case 'create':
      return <CreateDeckDialog />;
    case 'paste':
      return <PasteTextDialog initialText={dialog.text} mode={dialog.mode} />;
    case 'notes':
      return <NotePickerDialog />;
    case 'rename':
      return <DeckRenameDialog card={dialog.card} />;
    case 'delete':
      return <DeleteDeckDialog card={dialog.card} />;
  }
}

export function PrismHome({ detached }: { detached: boolean }) {
  const vaultPath = useAppStore((s) => s.vaultPath);
  const section = useHomeStore((s) => s.section);
  useEffect(() => void rescanDecks(), [vaultPath]);
  // Escape on the home leads back where the view was opened from, unless a dialog, menu or the
  // search (which handle it first) or the settings centre lies over it.
  useEffect(() => {
    if (detached) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      const home = useHomeStore.getState();
      if (home.dialog || home.menu || home.searchOpen || useAppStore.getState().isSettingsOpen) return;
      leavePrism(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [detached]);
  return (
    <div className="prism-home">
      <HomeHeader detached={detached} />
      <div className="prism-home__body">
        <HomeNav detached={detached} />
        <main className="prism-home__main">
          {section === 'home' && <HomeView />}
          {section === 'templates' && <TemplatesView />}
          {section === 'library' && <ImageLibraryView />}
          {section === 'links' && <SharedLinksView />}
        </main>
      </div>
      <HomeDialogs />
      <DeckContextMenu />
    </div>
  );
}
