// The knowledge topology tab: a domain picker, the canvas of the picked domain's concepts and
// crystals, and a side panel on the selection. Double-clicking a crystal (on the canvas or in a
// list) calls back with its path, which the editor opens as a tab.

import { useRef } from 'react';
import { useCountFormat, useCurrentUiLocale, useT } from '../../../i18n';
import { useAppStore } from '../../../shell';
import { displayDomain, useDomainTranslations } from '../../domains';
import type { TopoSelection } from './topoLayout';
import type { TopoModel, TopoNode } from './topoModel';
import { useTopoCanvas } from './useTopoCanvas';
import { useTopology } from './useTopology';
import '../crystals.css';

export interface TopologyViewProps {
  readonly onOpenPath: (path: string) => void;
}

const selectionOf = (node: TopoNode): TopoSelection => ({ kind: node.band === 'concept' ? 'concept' : 'crystal', id: node.id });

function NodeList(props: { nodes: readonly TopoNode[]; onSelect: (node: TopoNode) => void; onOpen: (node: TopoNode) => void }) {
  const t = useT();
  if (props.nodes.length === 0) return <p className="topology__none">{t('radiza.topology_none')}</p>;
  return (
    <ul className="topology__list">
      {props.nodes.map((node) => (
        <li key={node.id}>
          <button
            type="button"
            className={`topology__row topology__row--${node.band}`}
            onClick={() => props.onSelect(node)}
            onDoubleClick={() => node.band !== 'concept' && props.onOpen(node)}
            title={node.band === 'concept' ? node.label : node.id}
          >
            <span className="topology__row-label">{node.label}</span>
            {node.band !== 'concept' && <span className="topology__row-conf">{node.confidence.toFixed(2)}</span>}
          </button>
        </li>
      ))}
    </ul>
  );
}

function SidePanel(props: {
  model: TopoModel;
  selection: TopoSelection;
  unfolded: boolean;
  onUnfold: (next: boolean) => void;
  onSelect: (node: TopoNode) => void;
  onOpen: (node: TopoNode) => void;
}) {
  const t = useT();
  const { model, selection } = props;
  const byId = new Map(model.nodes.map((node) => [node.id, node]));
  const selected = selection === null ? undefined : byId.get(selection.id);
  const lists = { onSelect: props.onSelect, onOpen: props.onOpen };

  if (!selected) {
    const { stats } = model;
    const rows: ReadonlyArray<readonly [Parameters<typeof t>[0], number]> = [
      ['radiza.topology_stat_crystals', stats.crystals],
      ['radiza.topology_stat_ore', stats.ore],
      ['radiza.topology_stat_concepts', stats.concepts],
      ['radiza.topology_stat_folded', stats.conceptsFolded],
      ['radiza.topology_stat_lineage', stats.lineageEdges],
      ['radiza.topology_stat_assoc', stats.assocEdges],
      ['radiza.topology_stat_dropped', stats.droppedUuidTokens],
    ];
    return (
      <aside className="topology__panel" aria-label={t('radiza.topology_panel_label')}>
        <h3>{t('radiza.topology_structure')}</h3>
        <dl className="topology__stats">
          {rows.map(([key, value]) => (
            <div key={key}>
              <dt>{t(key)}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
        {(stats.conceptsFolded > 0 || props.unfolded) && (
          <label className="topology__switch">
            <input type="checkbox" role="switch" checked={props.unfolded} onChange={(event) => props.onUnfold(event.currentTarget.checked)} />
            {t('radiza.topology_show_folded')}
          </label>
        )}
        <p className="topology__hint">{t('radiza.topology_hint')}</p>
        {stats.concepts === 0 && (
          <>
            <h4>{t('radiza.topology_crystals')}</h4>
            <NodeList nodes={model.nodes} {...lists} />
          </>
        )}
      </aside>
    );
  }

  if (selected.band === 'concept') {
    const sharing = model.edges.filter((edge) => edge.kind === 'assoc' && edge.to === selected.id).flatMap((edge) => byId.get(edge.from) ?? []);
    return (
      <aside className="topology__panel" aria-label={t('radiza.topology_panel_label')}>
        <h3 className="topology__concept-title">{selected.label}</h3>
        <p className="topology__meta">{t('radiza.topology_concept_meta', { refs: selected.refs ?? 0, bridges: selected.bridges ?? 0 })}</p>
        <h4>{t('radiza.topology_sharing')}</h4>
        <NodeList nodes={sharing} {...lists} />
      </aside>
    );
  }

  const ends = (keep: (from: string, to: string) => string | null, kind: 'lineage' | 'assoc') =>
    model.edges.flatMap((edge) => {
      if (edge.kind !== kind) return [];
      const other = keep(edge.from, edge.to);
      const node = other === null ? undefined : byId.get(other);
      return node ? [node] : [];
    });
  const up = ends((from, to) => (from === selected.id ? to : null), 'lineage');
  const down = ends((from, to) => (to === selected.id ? from : null), 'lineage');
  const associated = ends((from, to) => (from === selected.id ? to : to === selected.id ? from : null), 'assoc');
  const strong = selected.confidence >= 0.6;
  return (
    <aside className="topology__panel" aria-label={t('radiza.topology_panel_label')}>
      <h3>{selected.label}</h3>
      <div className="topology__confidence">
        <span>{t('radiza.confidence')}</span>
        <span className={`topology__bar${strong ? ' is-strong' : ''}`} aria-hidden="true">
          <span style={{ width: `${Math.round(Math.min(1, Math.max(0, selected.confidence)) * 100)}%` }} />
        </span>
        <span className={strong ? 'is-strong' : undefined}>{selected.confidence.toFixed(2)}</span>
      </div>
      <button type="button" className="crystal-button" onClick={() => props.onOpen(selected)}>
        {t('radiza.open_note')}
      </button>
      <h4>{t('radiza.topology_lineage_up')}</h4>
      <NodeList nodes={up} {...lists} />
      <h4>{t('radiza.topology_lineage_down')}</h4>
      <NodeList nodes={down} {...lists} />
      <h4>{t('radiza.topology_associated')}</h4>
      <NodeList nodes={associated} {...lists} />
    </aside>
  );
}

export function TopologyView(props: TopologyViewProps) {
  const t = useT();
  const count = useCountFormat();
  const locale = useCurrentUiLocale();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const state = useTopology(vaultPath);
  const names = (state.domains ?? []).map((entry) => entry.domain);
  useDomainTranslations(vaultPath, names, locale);
  const stage = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const open = (node: TopoNode) => {
    if (node.band !== 'concept') props.onOpenPath(node.id);
  };
  useTopoCanvas(stage, canvas, state.model, state.selection, {
    onSelect: (node) => state.select(node === null ? null : selectionOf(node)),
    onOpen: open,
  });

  const empty = state.model !== null && state.model.nodes.length === 0;
  return (
    <section className="topology" aria-label={t('radiza.topology_title')} data-testid="topology-view">
      <header className="topology__header">
        <h2>{t('radiza.topology_title')}</h2>
        <div className="topology__domains" role="group" aria-label={t('radiza.topology_domains_label')}>
          {state.domains !== null && state.domains.length === 0 && <span className="topology__none">{t('radiza.topology_no_domains')}</span>}
          {(state.domains ?? []).map((entry) => (
            <button
              key={entry.domain}
              type="button"
              className="topology__domain"
              aria-pressed={entry.domain === state.domain}
              onClick={() => state.pickDomain(entry.domain)}
              title={entry.domain}
            >
              {displayDomain(entry.domain, locale)}
              <span className="topology__domain-count">{count(entry.count)}</span>
            </button>
          ))}
        </div>
      </header>
      <div className="topology__body">
        <div className="topology__stage" ref={stage}>
          <canvas ref={canvas} className="topology__canvas" aria-label={t('radiza.topology_canvas_label')} />
          {state.model === null && <p className="topology__overlay">{t('radiza.topology_loading')}</p>}
          {empty && <p className="topology__overlay">{t('radiza.topology_empty')}</p>}
          {!empty && state.model !== null && state.model.stats.concepts === 0 && <p className="topology__overlay">{t('radiza.topology_no_concepts')}</p>}
        </div>
        {state.model !== null && (
          <SidePanel
            model={state.model}
            selection={state.selection}
            unfolded={state.unfolded}
            onUnfold={state.setUnfolded}
            onSelect={(node) => state.select(selectionOf(node))}
            onOpen={open}
          />
        )}
      </div>
    </section>
  );
}

export default TopologyView;
