import { TabBar } from '../common/Choices';
// The home section: the three create cards, sort tabs and search, and the deck cards.

import { IconButton } from '../common/IconButton';
import { useMemo, useRef } from 'react';
import { compareByLocale, useT } from '../../i18n';
import { usePrismStore, type DeckCard } from '../prismStore';
import { DeckThumbnail } from './DeckThumbnail';
import { createBlankDeck, openCard } from './homeActions';
import { filterDecks, formatRelativeTime, sortDecks, type DeckSort } from './homeRules';
import { useHomeStore } from './homeStore';

const sorts: ReadonlyArray<readonly [DeckSort, 'prism.home_sort_recent' | 'prism.home_sort_name' | 'prism.home_sort_created']> = [
  ['recent', 'prism.home_sort_recent'],
  ['name', 'prism.home_sort_name'],
  ['created', 'prism.home_sort_created'],
];

function RelativeTime({ ms }: { ms: number }) {
  const t = useT();
  const time = formatRelativeTime(ms);
  if ('date' in time) return <>{new Date(time.date).toLocaleDateString()}</>;
  return <>{'n' in time ? t(time.key, { n: time.n }) : t(time.key)}</>;
}

function DeckCardView({ card }: { card: DeckCard }) {
  const t = useT();
  const openMenu = useHomeStore((s) => s.openMenu);
  return (
    <button
      type="button"
      className="prism-deck-card"
      data-testid="prism-deck-card"
      data-path={card.filePath}
      onClick={() => void openCard(card)}
      onContextMenu={(event) => {
        event.preventDefault();
        openMenu({ card, x: event.clientX, y: event.clientY });
      }}
    >
      {card.firstSlide ? (
        <DeckThumbnail slide={card.firstSlide} themeId={card.theme} />
      ) : (
        <div className="prism-thumb prism-thumb--empty">{t('prism.home_deck_card_empty')}</div>
      )}
      <span className="prism-deck-card__title">{card.title}</span>
      <span className="prism-deck-card__meta">
        {t('prism.home_deck_card_count_slides', { count: card.slideCount })} · <RelativeTime ms={card.modifiedAt} />
      </span>
    </button>
  );
}

function SearchBox() {
  const t = useT();
  const { searchOpen, query, openSearch, closeSearch, setQuery } = useHomeStore();
  const input = useRef<HTMLInputElement>(null);
  if (!searchOpen) {
    return (
      <IconButton label={t('prism.home_search_open')} onClick={openSearch}>
        ⌕
      </IconButton>
    );
  }
  return (
    <input
      ref={input}
      className="prism-input prism-home__search"
      type="search"
      autoFocus
      aria-label={t('prism.home_search_open')}
      placeholder={t('prism.home_search_placeholder')}
      value={query}
      onChange={(event) => setQuery(event.target.value)}
      onKeyDown={(event) => {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        closeSearch();
      }}
    />
  );
}

export function HomeView() {
  const t = useT();
  const decks = usePrismStore((s) => s.deckList);
  const { sort, setSort, query, scanning, openDialog } = useHomeStore();
  const shown = useMemo(() => sortDecks(filterDecks(decks, query), sort, compareByLocale), [decks, query, sort]);
  return (
    <section className="prism-section" aria-label={t('prism.sidebar_menu_home')}>
      <div className="prism-create-row">
        <button type="button" className="prism-create-card" onClick={() => createBlankDeck()}>
          <span className="prism-create-card__icon" aria-hidden="true">
            ＋
          </span>
          {t('prism.home_create_blank_title')}
        </button>
        <button type="button" className="prism-create-card" onClick={() => openDialog({ kind: 'create' })}>
          <span className="prism-create-card__icon" aria-hidden="true">
            ✦
          </span>
          {t('prism.home_create_ai_title')}
        </button>
        <button type="button" className="prism-create-card" onClick={() => openDialog({ kind: 'notes' })}>
          <span className="prism-create-card__icon" aria-hidden="true">
            ❏
          </span>
          {t('prism.home_create_notes_title')}
        </button>
      </div>
      <div className="prism-home__toolbar">
        <TabBar tabs={sorts.map(([id, label]) => [id, t(label)] as const)} value={sort} onChange={setSort} />
        <SearchBox />
      </div>
      {scanning && decks.length === 0 ? (
        <p className="prism-empty">{t('prism.home_scanning_vault')}</p>
      ) : shown.length === 0 ? (
        <div className="prism-empty">
          <span className="prism-empty__mark" aria-hidden="true">
            ◇
          </span>
          <p>{query.trim() ? t('prism.home_empty_no_match') : t('prism.home_empty_no_decks')}</p>
          <p className="prism-empty__hint">{query.trim() ? t('prism.home_empty_try_search') : t('prism.home_empty_create_first_hint')}</p>
        </div>
      ) : (
        <div className="prism-deck-grid">
          {shown.map((card) => (
            <DeckCardView key={card.filePath} card={card} />
          ))}
        </div>
      )}
    </section>
  );
}
