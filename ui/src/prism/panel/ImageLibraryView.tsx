// The image library of the deck assets, all together or by deck, three columns filled in turn,
// with the lightbox of one image. Closing the lightbox restores the list's scroll position.

import { useEffect, useRef, useState } from 'react';
import { TabBar } from '../common/Choices';
import { useT } from '../../i18n';
import { openerService, useAppStore } from '../../shell';
import { copyToClipboard } from '../common/clipboard';
import { PrismDialog } from '../common/PrismDialog';
import { groupByDeck, intoColumns, scanImageLibrary, type LibraryItem } from './imageLibrary';

function ImageCard({ item, onOpen }: { item: LibraryItem; onOpen: () => void }) {
  const t = useT();
  return (
    <figure className="prism-library-card">
      <button type="button" className="prism-library-card__image" aria-label={item.filename} onClick={onOpen}>
        {item.url ? <img src={item.url} alt={item.imagePrompt ?? item.filename} /> : <span>{item.filename.slice(0, 18)}</span>}
      </button>
      <span className={`prism-badge prism-badge--${item.source}`}>
        {item.source === 'unsplash' ? t('prism.library_card_source_unsplash') : t('prism.library_card_source_ai')}
      </span>
      <figcaption className="prism-library-card__hover">
        <span>{t('prism.library_card_slide_label', { n: item.slideIndex })}</span>
        <span>{item.deckTitle ?? (item.deckId === 'Ungrouped' ? t('prism.library_card_no_deck_info') : item.deckId)}</span>
        <button type="button" className="prism-link-button" onClick={() => void copyToClipboard(item.fullPath)}>
          {t('prism.library_copy_path')}
        </button>
      </figcaption>
    </figure>
  );
}

function Columns({ items, onOpen }: { items: readonly LibraryItem[]; onOpen: (item: LibraryItem) => void }) {
  return (
    <div className="prism-library-columns">
      {intoColumns(items, 3).map((column, idx) => (
        <div key={idx} className="prism-library-column">
          {column.map((item) => (
            <ImageCard key={item.fullPath} item={item} onOpen={() => onOpen(item)} />
          ))}
        </div>
      ))}
    </div>
  );
}

export function ImageLightbox({ item, onClose }: { item: LibraryItem; onClose: () => void }) {
  const t = useT();
  const deck = item.deckTitle ?? (item.deckId === 'Ungrouped' ? t('prism.library_card_no_deck_info') : item.deckId);
  return (
    <PrismDialog title={item.filename} onClose={onClose} wide testId="prism-lightbox">
      {item.url && <img className="prism-lightbox__image" src={item.url} alt={item.imagePrompt ?? item.filename} />}
      <p>{item.source === 'unsplash' ? t('prism.lightbox_source_unsplash') : t('prism.lightbox_source_ai_generated')}</p>
      <p>{t('prism.lightbox_slide_deck_label', { n: item.slideIndex, deck })}</p>
      <div className="prism-dialog__actions prism-dialog__actions--start">
        <button type="button" className="prism-button prism-button--quiet" onClick={() => void copyToClipboard(item.fullPath)}>
          {t('prism.library_copy_path')}
        </button>
        <button
          type="button"
          className="prism-button prism-button--quiet"
          onClick={() => void openerService.revealItemInDir(item.fullPath).catch(() => undefined)}
        >
          {t('prism.lightbox_reveal_in_finder')}
        </button>
      </div>
      {item.source === 'ai' && item.imagePrompt && (
        <div className="prism-lightbox__prompt">
          <span className="prism-label">{t('prism.lightbox_prompt_label')}</span>
          <p>{item.imagePrompt}</p>
          <button type="button" className="prism-button prism-button--quiet" onClick={() => void copyToClipboard(item.imagePrompt ?? '')}>
            {t('prism.lightbox_copy_prompt')}
          </button>
        </div>
      )}
      <div className="prism-dialog__actions">
        <button type="button" className="prism-button" onClick={onClose}>
          {t('prism.lightbox_close')}
        </button>
      </div>
    </PrismDialog>
  );
}

export function ImageLibraryView() {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const [items, setItems] = useState<LibraryItem[] | null>(null);
  const [tab, setTab] = useState<'all' | 'deck'>('all');
  const [open, setOpen] = useState<LibraryItem | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const scroll = useRef(0);
  useEffect(() => {
    let live = true;
    if (!vaultPath) {
      setItems([]);
      return;
    }
    scanImageLibrary(vaultPath, (found) => live && setItems(found)).catch((err: unknown) => {
      console.error('[Vovov] scanning the image library failed:', err);
      if (live) setItems([]);
    });
    return () => {
      live = false;
    };
  }, [vaultPath]);
  useEffect(() => {
    if (!open && list.current) list.current.scrollTop = scroll.current;
  }, [open]);
  const show = (item: LibraryItem) => {
    scroll.current = list.current?.scrollTop ?? 0;
    setOpen(item);
  };
  const shown = items ?? [];
  return (
    <section className="prism-section prism-section--scroll" aria-label={t('prism.library_view_title')} ref={list}>
      <h2 className="prism-section__title">
        {t('prism.library_view_title')} <span className="prism-section__count">{t('prism.library_count_images', { count: shown.length })}</span>
      </h2>
      <TabBar
        tabs={[
          ['all', t('prism.library_tab_all')],
          ['deck', t('prism.library_tab_by_deck')],
        ]}
        value={tab}
        onChange={setTab}
      />
      {items === null ? (
        <p className="prism-empty">{t('prism.home_scanning_vault')}</p>
      ) : shown.length === 0 ? (
        <p className="prism-empty">{t('prism.library_empty')}</p>
      ) : tab === 'all' ? (
        <Columns items={shown} onOpen={show} />
      ) : (
        groupByDeck(shown).map((group) => (
          <div key={group.name} className="prism-library-group">
            <h3>{group.name === 'Ungrouped' ? t('prism.library_card_no_deck_info') : group.name}</h3>
            <Columns items={group.items} onOpen={show} />
          </div>
        ))
      )}
      {open && <ImageLightbox item={open} onClose={() => setOpen(null)} />}
    </section>
  );
}
