// The sidebar's progress of the vault's background embedding pass: "Indexing…" with the count and
// a bar while it runs, "Indexed" for a few seconds once every file is done, nothing otherwise.

import { useCountFormat, useT } from '../i18n';
import { useAppStore } from '../shell';
import { progressPercent } from './embeddingRules';
import type { EmbeddingIndexProgress } from './embeddingTypes';
import './embedding.css';

export function EmbeddingIndexBar() {
  const t = useT();
  const count = useCountFormat();
  const progress = useAppStore((s) => s.embeddingIndexProgress as EmbeddingIndexProgress | null);
  if (progress === null) return null;
  const percent = progressPercent(progress.current, progress.total);
  const finished = !progress.running && progress.current >= progress.total;
  return (
    <div className="embedding-index-bar" data-testid="embedding-index-bar">
      <div className="embedding-index-bar__line">
        <span className="embedding-index-bar__state">{finished ? t('embedding.indexed') : t('embedding.indexing')}</span>
        <span className="embedding-index-bar__count">{`${count(progress.current)} / ${count(progress.total)}`}</span>
      </div>
      <div
        className="embedding-index-bar__track"
        role="progressbar"
        aria-label={t('embedding.progress_label')}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div className="embedding-index-bar__fill" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}
