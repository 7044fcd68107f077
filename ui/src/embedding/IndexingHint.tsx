// The search panel's note that vector results may still be missing while a pass runs.

import { useT } from '../i18n';
import { useAppStore } from '../shell';
import type { EmbeddingIndexProgress } from './embeddingTypes';
import './embedding.css';

export function IndexingHint() {
  const t = useT();
  const progress = useAppStore((s) => s.embeddingIndexProgress as EmbeddingIndexProgress | null);
  if (progress === null || !progress.running || progress.total <= 0 || progress.current >= progress.total) return null;
  return (
    <p className="indexing-hint" role="status">
      {t('embedding.indexing_hint', { current: progress.current, total: progress.total })}
    </p>
  );
}
