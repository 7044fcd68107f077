// The synthesis of a recall: a digest (summary, key points, sources) or an evolution (stages over
// time). Its "[n]" citations open the notes they cite. When no synthesis came, the hits it would
// have drawn on stand in for it, with a way to ask again.

import type { RefObject } from 'react';
import { useT } from '../../i18n';
import type { RecallHit } from '../../shell';
import { CrystalMarkdown } from '../crystals/CrystalMarkdown';
import { HitList } from './RecallViews';
import type { SynthesisSlot } from './recallStore';
import { hitTitle } from './recallHits';
import { citationsOf, citedPath, linkCitations, synthesisParts, synthesisText, type Synthesis } from './synthesisClient';

export interface SynthesisViewProps {
  readonly slot: SynthesisSlot;
  readonly hits: readonly RecallHit[];
  readonly vaultPath: string;
  readonly scrollRef: RefObject<HTMLElement | null>;
  readonly onOpen: (hit: RecallHit) => void;
  readonly onOpenPath: (path: string) => void;
  readonly onRegenerate: () => void;
}

function Sources(props: { readonly synthesis: Synthesis; readonly hits: readonly RecallHit[]; readonly onCite: (n: number) => void }) {
  const t = useT();
  const table = citationsOf(props.synthesis);
  const rows =
    table.length > 0
      ? table.map((row) => ({ index: row.index, title: row.title ?? row.path ?? '' }))
      : props.hits.map((hit, at) => ({ index: at + 1, title: hitTitle(hit) }));
  if (rows.length === 0) return null;
  return (
    <section className="recall-synthesis__sources" aria-label={t('recall.sources_title')}>
      <h4 className="recall-group__title">{t('recall.sources_title')}</h4>
      <ol>
        {rows.map((row) => (
          <li key={row.index}>
            <button type="button" className="recall-source" onClick={() => props.onCite(row.index)}>
              <span className="recall-source__index">{`[${row.index}]`}</span> <span className="recall-source__title">{row.title}</span>
            </button>
          </li>
        ))}
      </ol>
    </section>
  );
}

function Digest(props: { readonly synthesis: Synthesis; readonly onCite: (n: number) => void }) {
  const t = useT();
  const summary = synthesisText(props.synthesis.summary);
  const points = synthesisParts(props.synthesis, 'points');
  return (
    <>
      {summary !== null && <CrystalMarkdown className="crystal-prose recall-synthesis__summary" text={linkCitations(summary)} onCitation={props.onCite} />}
      {points.length > 0 && (
        <section aria-label={t('recall.digest_points')}>
          <h4 className="recall-group__title">{t('recall.digest_points')}</h4>
          <ul className="recall-synthesis__points">
            {points.map((point, at) => (
              <li key={at}>
                <CrystalMarkdown text={linkCitations(synthesisText(point)!)} onCitation={props.onCite} />
              </li>
            ))}
          </ul>
        </section>
      )}
    </>
  );
}

function Evolution(props: { readonly synthesis: Synthesis }) {
  const summary = synthesisText(props.synthesis.summary);
  const stages = synthesisParts(props.synthesis, 'stages');
  return (
    <>
      {summary !== null && <CrystalMarkdown className="crystal-prose recall-synthesis__summary" text={summary} />}
      <ol className="recall-stages">
        {stages.map((stage, at) => {
          const period = typeof (stage as { period?: unknown }).period === 'string' ? String((stage as { period: string }).period) : '';
          return (
            <li key={at} className="recall-stage">
              {period !== '' && <span className="recall-stage__period">{period}</span>}
              <CrystalMarkdown text={synthesisText(stage)!} />
            </li>
          );
        })}
      </ol>
    </>
  );
}

export function SynthesisView(props: SynthesisViewProps) {
  const t = useT();
  const { slot } = props;
  if (slot.status === 'idle' || slot.status === 'loading') {
    return (
      <p className="recall-working" role="status">
        <span className="recall-working__pulse" aria-hidden="true" />
        {t('recall.synthesis_loading')}
      </p>
    );
  }
  if (slot.status === 'none' || slot.value === null) {
    return (
      <div className="recall-synthesis recall-synthesis--fallback">
        <div className="recall-note recall-note--action" role="status">
          <span>{t('recall.synthesis_none')}</span>
          <button type="button" className="recall-button" onClick={props.onRegenerate}>
            {t('recall.synthesis_retry')}
          </button>
        </div>
        <HitList hits={props.hits} vaultPath={props.vaultPath} onOpen={props.onOpen} scrollRef={props.scrollRef} />
      </div>
    );
  }
  const synthesis = slot.value;
  const cite = (n: number) => {
    const path = citedPath(synthesis, props.hits, n);
    if (path !== null) props.onOpenPath(path);
  };
  return (
    <article className={`recall-synthesis recall-synthesis--${slot.kind ?? 'digest'}`}>
      {slot.kind === 'evolution' ? <Evolution synthesis={synthesis} /> : <Digest synthesis={synthesis} onCite={cite} />}
      <Sources synthesis={synthesis} hits={props.hits} onCite={cite} />
      <div className="recall-synthesis__actions">
        <button type="button" className="recall-button recall-button--quiet" onClick={props.onRegenerate}>
          {t('recall.synthesis_regenerate')}
        </button>
      </div>
    </article>
  );
}
