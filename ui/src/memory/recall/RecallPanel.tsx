// The Radiza Devu's conversational recall: a question in plain language, answered by the view
// that suits its hits. Opening a hit calls back with its path.
//
// The panel only renders the recall store and forwards what the user does to it; the question
// box keeps its own text until the user asks.

import { useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useT, type MessageKey } from '../../i18n';
import { useAppStore, type ManifestEntry, type RecallHit } from '../../shell';
import { filterChips, modality_labels } from './filterChips';
import { PinForm, PinnedViewsList } from './PinnedViewsList';
import { absoluteHitPath } from './recallHits';
import { recallPorts } from './recallPorts';
import { shownHits, useRecallStore } from './recallStore';
import type { RecallDiagnosticCode, RecallViewKind } from './recallTypes';
import { GalleryView, HitList, IslandsView, TimelineView } from './RecallViews';
import { embeddingPercent, navigationHits, tagHits } from './resultLists';
import { SynthesisView } from './SynthesisView';
import './recall.css';

const error_texts: Readonly<Record<RecallDiagnosticCode, MessageKey>> = {
  settings_missing: 'recall.error_settings_missing',
  recall_failed: 'recall.error_recall_failed',
  backend_rejected: 'recall.error_backend_rejected',
  sse_parse_failed: 'recall.error_sse_parse_failed',
  transport_failed: 'recall.error_transport_failed',
};

const view_texts: Readonly<Record<Exclude<RecallViewKind, 'synthesis'>, MessageKey>> = {
  multimodal: 'recall.view_multimodal',
  island: 'recall.view_island',
  timeline: 'recall.view_timeline',
  filter: 'recall.view_filter',
  semantic: 'recall.view_semantic',
};

function IndexingNotes() {
  const t = useT();
  const indexing = useAppStore((s) => s.vaultPath !== null && s.searchIndexReadyVault !== s.vaultPath);
  const progress = useAppStore((s) => s.embeddingIndexProgress);
  const ports = recallPorts();
  const percent = ports === null ? null : embeddingPercent(ports, progress);
  if (!indexing && percent === null) return null;
  return (
    <div className="recall-indexing" role="status">
      {indexing && <span>{t('recall.indexing_search')}</span>}
      {percent !== null && (
        <span className="recall-indexing__bar" style={{ ['--recall-progress' as string]: `${percent}%` }}>
          {t('recall.indexing_embeddings', { percent })}
        </span>
      )}
    </div>
  );
}

function FileList(props: { readonly title: string; readonly entries: readonly ManifestEntry[]; readonly onOpen: (path: string) => void }) {
  if (props.entries.length === 0) return null;
  return (
    <section className="recall-files" aria-label={props.title}>
      <h4 className="recall-group__title">{props.title}</h4>
      <ul>
        {props.entries.map((entry) => (
          <li key={entry.path}>
            <button type="button" className="recall-file" onClick={() => props.onOpen(entry.path)}>
              <span className="recall-file__name">{entry.nameWithExt}</span>
              <span className="recall-file__path">{entry.relativePath}</span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function Chips() {
  const t = useT();
  const { filters, modality } = useRecallStore(useShallow((s) => ({ filters: s.filters, modality: s.modality })));
  const chips = filterChips(filters);
  if (chips.length === 0 && modality === null) return null;
  const chip = (key: string, label: string, remove: string, onRemove: () => void, extra = '') => (
    <li key={key} className={`recall-chip${extra}`}>
      <span>{label}</span>
      <button type="button" aria-label={remove} onClick={onRemove}>
        ×
      </button>
    </li>
  );
  return (
    <ul className="recall-chips" aria-label={t('recall.filters_label')}>
      {modality !== null &&
        chip(
          'modality',
          t(modality_labels[modality]),
          t('recall.modality_clear'),
          () => void useRecallStore.getState().clearModality(),
          ' recall-chip--modality',
        )}
      {chips.map((found) => {
        const label = found.message === null ? found.words : t(found.message, found.params);
        return chip(found.key, label, t('recall.filter_remove', { name: label }), () => void useRecallStore.getState().removeFilter(found.key));
      })}
    </ul>
  );
}

function Results(props: { readonly vaultPath: string; readonly onOpenPath: (path: string) => void; readonly scrollRef: RefObject<HTMLDivElement | null> }) {
  const t = useT();
  const { query, hits, modality, route, synthesis } = useRecallStore(
    useShallow((s) => ({ query: s.query, hits: s.hits, modality: s.modality, route: s.route, synthesis: s.synthesis })),
  );
  const manifest = useAppStore((s) => s.fileManifest);
  const ports = recallPorts();
  const shown = useMemo(() => shownHits({ hits, modality }, ports), [hits, modality, ports]);
  const lists = useMemo(() => {
    const plan = ports?.rulePlan(query) ?? null;
    if (ports === null || plan === null) return { named: [], tagged: [], tag: '' };
    return {
      named: plan.intent === 'navigation' ? navigationHits(ports, manifest, plan.navigation_query ?? query) : [],
      tagged: plan.intent === 'tag' ? tagHits(ports, manifest, query) : [],
      tag: plan.tag ?? '',
    };
  }, [ports, manifest, query]);
  if (route === null || ports === null) return null;
  const open = (hit: RecallHit) => props.onOpenPath(hit.file_path);
  const viewProps = { hits: shown, vaultPath: props.vaultPath, onOpen: open };
  const label =
    route.view === 'synthesis' ? t(route.synthesisKind === 'evolution' ? 'recall.view_evolution' : 'recall.view_digest') : t(view_texts[route.view]);

  let view: ReactNode;
  if (shown.length === 0) view = <p className="recall-empty">{t('recall.no_hits')}</p>;
  else if (route.view === 'synthesis') {
    view = (
      <SynthesisView
        slot={synthesis}
        {...viewProps}
        scrollRef={props.scrollRef}
        onOpenPath={props.onOpenPath}
        onRegenerate={() => void useRecallStore.getState().regenerateSynthesis()}
      />
    );
  } else if (route.view === 'multimodal') view = <GalleryView {...viewProps} bucketOf={ports.bucketOf} />;
  else if (route.view === 'island') view = <IslandsView {...viewProps} />;
  else if (route.view === 'timeline') view = <TimelineView {...viewProps} />;
  else view = <HitList {...viewProps} scrollRef={props.scrollRef} />;

  return (
    <>
      <header className="recall-results__head">
        <span className="recall-badge recall-badge--view">{label}</span>
        <span className="recall-results__count">{t('recall.result_count', { count: shown.length })}</span>
        <span className="recall-results__actions">
          {shown.length > 0 && (
            <button
              type="button"
              className="recall-results__project"
              onClick={() =>
                ports.offerToProject(
                  props.vaultPath,
                  shown.map((hit) => hit.file_path),
                )
              }
            >
              {t('projects.add_to_project')}
            </button>
          )}
          <PinForm key={query} query={query} onPin={(title) => void useRecallStore.getState().pinView(title)} />
        </span>
      </header>
      <Chips />
      <FileList title={t('recall.files_title')} entries={lists.named} onOpen={props.onOpenPath} />
      <FileList title={t('recall.tagged_title', { tag: lists.tag })} entries={lists.tagged} onOpen={props.onOpenPath} />
      <div className={`recall-view recall-view--${route.view}`} data-view={route.view}>
        {view}
      </div>
    </>
  );
}

export function RecallPanel(props: { readonly onOpenPath: (path: string) => void }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const { query, phase, diagnosticCode, views, viewId } = useRecallStore(
    useShallow((s) => ({ query: s.query, phase: s.phase, diagnosticCode: s.diagnosticCode, views: s.views, viewId: s.viewId })),
  );
  const [text, setText] = useState(query);
  const scroll = useRef<HTMLDivElement>(null);

  useEffect(() => setText(query), [query]);
  useEffect(() => {
    void useRecallStore.getState().loadViews();
  }, [vaultPath]);

  if (vaultPath === null) return null;
  const openPath = (path: string) => props.onOpenPath(absoluteHitPath(vaultPath, path));
  const store = useRecallStore.getState;

  return (
    <section className="recall-panel" aria-label={t('recall.panel_label')}>
      <form
        className="recall-ask"
        role="search"
        onSubmit={(event) => {
          event.preventDefault();
          void store().submit(text);
        }}
      >
        <input
          className="recall-input recall-ask__input"
          type="search"
          aria-label={t('recall.question_label')}
          placeholder={t('recall.question_placeholder')}
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        <button type="submit" className="recall-button recall-ask__submit" disabled={text.trim() === ''}>
          {t('recall.ask')}
        </button>
      </form>
      <IndexingNotes />
      <div className="recall-panel__results" ref={scroll}>
        {phase === 'idle' && (
          <>
            <div className="recall-intro">
              <h3 className="recall-intro__title">{t('recall.intro_title')}</h3>
              <p className="recall-intro__body">{t('recall.intro_body')}</p>
            </div>
            <PinnedViewsList views={views} activeId={viewId} onOpen={(view) => void store().loadView(view)} onDelete={(id) => void store().deleteView(id)} />
          </>
        )}
        {(phase === 'compiling' || phase === 'recalling') && (
          <p className="recall-working" role="status">
            <span className="recall-working__pulse" aria-hidden="true" />
            {t(phase === 'compiling' ? 'recall.phase_compiling' : 'recall.phase_recalling')}
          </p>
        )}
        {phase === 'error' && diagnosticCode !== null && (
          <div className="recall-error" role="alert">
            <p>{t(error_texts[diagnosticCode])}</p>
            {diagnosticCode === 'settings_missing' ? (
              <button type="button" className="recall-button" onClick={() => useAppStore.getState().setSettingsOpen(true)}>
                {t('recall.open_settings')}
              </button>
            ) : (
              <button type="button" className="recall-button" onClick={() => void store().submit(query)}>
                {t('recall.retry')}
              </button>
            )}
          </div>
        )}
        {phase === 'done' && <Results vaultPath={vaultPath} onOpenPath={openPath} scrollRef={scroll} />}
        {phase !== 'idle' && (
          <div className="recall-panel__foot">
            <button type="button" className="recall-button recall-button--quiet" onClick={() => store().reset()}>
              {t('recall.new_question')}
            </button>
          </div>
        )}
      </div>
    </section>
  );
}
