// The word count under the editor, with the full statistics on demand.

import { useState } from 'react';
import { useCountFormat, useT } from '../i18n';
import { countChars, countParagraphs, estimateReadingTime } from './textStats';

export function StatisticsBar({ text, words }: { text: string; words: number }) {
  const t = useT();
  const count = useCountFormat();
  const [open, setOpen] = useState(false);
  const minutes = estimateReadingTime(words);
  return (
    <div className="editor-stats">
      <button type="button" title={t('editor.statistics')} onClick={() => setOpen((o) => !o)} data-testid="word-count">
        {t('editor.word_count', { count: count(words) })}
      </button>
      {open && (
        <dl className="editor-stats__detail" aria-label={t('editor.statistics')}>
          <dt>{t('editor.stat_words')}</dt>
          <dd>{count(words)}</dd>
          <dt>{t('editor.stat_characters')}</dt>
          <dd>{count(countChars(text))}</dd>
          <dt>{t('editor.stat_paragraphs')}</dt>
          <dd>{count(countParagraphs(text))}</dd>
          <dt>{t('editor.stat_reading_time')}</dt>
          <dd>{minutes === 0 ? t('editor.reading_under_minute') : t('editor.reading_minutes', { n: minutes })}</dd>
        </dl>
      )}
    </div>
  );
}
