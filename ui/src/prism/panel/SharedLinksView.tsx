// The decks that were shared, newest share first, each with its link, its date and a copy button.

import { useT } from '../../i18n';
import { openerService } from '../../shell';
import { copyToClipboard } from '../common/clipboard';
import { useTransientFlag } from '../common/useTransientFlag';
import { usePrismStore, type DeckCard } from '../prismStore';
import { DeckThumbnail } from './DeckThumbnail';
import { sharedLinkRows } from './homeRules';

function LinkRow({ card }: { card: DeckCard }) {
  const t = useT();
  const [copied, showCopied] = useTransientFlag(1500);
  const when = Date.parse(card.sharedAt || card.createdAt);
  const copy = () => void copyToClipboard(card.shareUrl).then(showCopied);
  return (
    <li className="prism-link-row">
      <span className="prism-link-row__thumb">{card.firstSlide && <DeckThumbnail slide={card.firstSlide} themeId={card.theme} />}</span>
      <span className="prism-link-row__text">
        <span className="prism-deck-card__title">{card.title}</span>
        <span className="prism-deck-card__meta">{t('prism.home_deck_card_count_slides', { count: card.slideCount })}</span>
      </span>
      <button type="button" className="prism-link-button" onClick={() => void openerService.openUrl(card.shareUrl).catch(() => copyToClipboard(card.shareUrl))}>
        {card.shareUrl}
      </button>
      <span className="prism-link-row__date">
        {Number.isNaN(when) ? t('prism.links_date_placeholder') : new Date(when).toLocaleDateString(undefined, { dateStyle: 'short' })}
      </span>
      <button type="button" className="prism-button prism-button--quiet" onClick={copy}>
        {copied ? t('prism.links_action_copied') : t('prism.links_action_copy_link')}
      </button>
    </li>
  );
}

export function SharedLinksView() {
  const t = useT();
  const decks = usePrismStore((s) => s.deckList);
  const rows = sharedLinkRows(decks);
  return (
    <section className="prism-section" aria-label={t('prism.links_view_title')}>
      <h2 className="prism-section__title">{t('prism.links_view_title')}</h2>
      {rows.length === 0 ? (
        <p className="prism-empty">{t('prism.links_empty')}</p>
      ) : (
        <ul className="prism-link-list">
          {rows.map((card) => (
            <LinkRow key={card.filePath} card={card} />
          ))}
        </ul>
      )}
    </section>
  );
}
