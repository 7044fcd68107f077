// The Flow panel: runs in motion first (those waiting for the user at the top), then what has
// settled. One run is open at a time; a deep link to a run loads older pages until it finds it,
// then opens it, marks it for a moment and brings it into view. What a run opens (its outputs,
// where it came from) is the host's to do.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useCurrentUiLocale, useT } from '../../i18n';
import type { RemoteSettings } from '../../remote';
import { NarrativeStepView } from '../steps/NarrativeStepView';
import { formatNarrativeAction } from '../steps/narrativeSteps';
import {
  flowActivity,
  flowDetailActivity,
  flowFreshness,
  flowOriginOf,
  flowRunTitle,
  flowStatusLabel,
  flowStepsLabel,
  flow_origin_keys,
  narrativeStepOfFlowStep,
  type FlowOrigin,
} from './flowLabels';
import { resolveFlowArtifactPath } from './flowRecords';
import { isFlowRunAlive, referencedItemCount, selectFlowRun, type FlowRun } from './flowRuns';
import { highlightFlowRun } from './flowRegistryService';
import { isCancellableFlowRun } from './flowTaskList';
import { useFlowTaskRegistry } from './useFlowTaskRegistry';
import './flowPanel.css';

export interface FlowTasksPanelProps {
  readonly settings: RemoteSettings;
  readonly vaultPath: string | null;
  /** A run to open (a deep link); `onTargetHandled` is called once it was found or cannot be. */
  readonly targetRunId?: string | null;
  onTargetHandled?(): void;
  /** Opens a produced file (absolute path). */
  onOpenArtifact(path: string): void;
  onOpenOrigin(origin: FlowOrigin): void;
}

type Registry = ReturnType<typeof useFlowTaskRegistry>;

function RunDetail(props: { run: FlowRun; registry: Registry; vaultPath: string; onOpenArtifact(path: string): void; onOpenOrigin(origin: FlowOrigin): void }) {
  const t = useT();
  const { run, registry } = props;
  const origin = flowOriginOf(run);
  const stopping = registry.stopping === run.run_id;
  return (
    <div className="flow-run__detail" data-testid="flow-run-detail">
      <p className="flow-run__activity">{flowDetailActivity(run, t)}</p>
      {run.uses_project_boundary_snapshot ? <p className="flow-run__note">{t('shell.flow_project_snapshot')}</p> : null}
      {run.steps.length > 0 ? (
        <section className="flow-run__section">
          <h4>{t('shell.flow_steps')}</h4>
          {run.steps.map((step, index) => {
            const narrative = narrativeStepOfFlowStep(step, index);
            const { label, meta } = formatNarrativeAction(narrative, t);
            return (
              <NarrativeStepView
                key={narrative.id}
                label={label}
                meta={meta}
                status={narrative.status}
                {...(narrative.detail !== undefined ? { detail: narrative.detail } : {})}
                {...(narrative.semantic ? { semantic: narrative.semantic } : {})}
              />
            );
          })}
        </section>
      ) : null}
      {run.artifacts.length > 0 ? (
        <section className="flow-run__section">
          <h4>{t('shell.flow_outputs')}</h4>
          <ul className="flow-run__artifacts">
            {run.artifacts.map((artifact) => {
              const absolute = resolveFlowArtifactPath(props.vaultPath, artifact.path);
              return (
                <li key={artifact.path}>
                  <button type="button" disabled={absolute === null} onClick={() => absolute && props.onOpenArtifact(absolute)}>
                    <span>{artifact.label}</span> <span className="flow-run__ready">{t('shell.flow_ready_to_open')}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      ) : null}
      {origin ? (
        <button type="button" className="flow-run__origin" onClick={() => props.onOpenOrigin(origin)}>
          {t(flow_origin_keys[origin.kind])}
        </button>
      ) : null}
      {isCancellableFlowRun(run) && isFlowRunAlive(run) ? (
        <button type="button" className="flow-run__stop" disabled={stopping} onClick={() => void registry.cancelRun(run.run_id)}>
          {stopping ? t('shell.flow_stopping') : t('shell.flow_stop_index')}
        </button>
      ) : null}
      {registry.actionError && !stopping && isCancellableFlowRun(run) ? (
        <p className="flow-run__error" role="alert">
          {t('shell.flow_stop_failed', { reason: registry.actionError })}
        </p>
      ) : null}
    </div>
  );
}

function RunRow(props: {
  run: FlowRun;
  open: boolean;
  highlighted: boolean;
  registry: Registry;
  vaultPath: string;
  onSelect(): void;
  onOpenArtifact(path: string): void;
  onOpenOrigin(origin: FlowOrigin): void;
}) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const { run } = props;
  const refs = referencedItemCount(run.steps);
  return (
    <li
      className="flow-run"
      data-testid="flow-run"
      data-run-id={run.run_id}
      data-open={props.open ? 'true' : undefined}
      data-highlighted={props.highlighted ? 'true' : undefined}
    >
      <button type="button" className="flow-run__head" aria-expanded={props.open} onClick={props.onSelect}>
        <span className="flow-run__title">{flowRunTitle(run, t)}</span>
        <span className="flow-run__status" data-testid="flow-run-status">
          {flowStatusLabel(run, t)}
        </span>
        <span className="flow-run__line">{flowActivity(run, t)}</span>
        <span className="flow-run__facts">
          {[
            flowStepsLabel(run, t),
            ...(refs > 0 ? [t('shell.flow_referenced_items', { count: refs })] : []),
            run.run_kind === 'orchestration' ? t('shell.flow_kind_orchestration') : t('shell.flow_kind_single'),
            run.execution_locus === 'client' ? t('shell.flow_locus_client') : t('shell.flow_locus_server'),
            flowFreshness(run, props.registry.now, locale, t),
          ].join(' · ')}
        </span>
      </button>
      {props.open ? (
        <RunDetail run={run} registry={props.registry} vaultPath={props.vaultPath} onOpenArtifact={props.onOpenArtifact} onOpenOrigin={props.onOpenOrigin} />
      ) : null}
    </li>
  );
}

export function FlowTasksPanel(props: FlowTasksPanelProps) {
  const t = useT();
  const registry = useFlowTaskRegistry(props.settings, props.vaultPath);
  // The user's own choice: a run, or none after closing the open one; before any, the rule picks.
  const [chosen, setChosen] = useState<{ readonly id: string | null } | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const selected = chosen?.id === null ? null : selectFlowRun(registry.runs, chosen?.id ?? null);
  const target = props.targetRunId ?? null;

  // A deep link: older pages until the run shows up, then it is the open one.
  useEffect(() => {
    if (target === null) return;
    if (registry.runs.some((run) => run.run_id === target)) {
      setChosen({ id: target });
      highlightFlowRun(target);
      props.onTargetHandled?.();
      return;
    }
    if (registry.isRefreshing || registry.lastUpdatedAt === null) return;
    if (registry.hasOlder) void registry.loadOlder();
    else props.onTargetHandled?.();
  }, [target, registry.runs, registry.hasOlder, registry.isRefreshing, registry.lastUpdatedAt]);

  useLayoutEffect(() => {
    if (registry.highlighted === null) return;
    list.current?.querySelector(`[data-run-id="${CSS.escape(registry.highlighted)}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [registry.highlighted]);

  const summary =
    registry.summary.alive > 0
      ? t('shell.flow_alive_summary', { alive: registry.summary.alive, waiting: registry.summary.waiting })
      : t('shell.flow_quiet_summary');
  const row = (run: FlowRun) => (
    <RunRow
      key={run.run_id}
      run={run}
      open={run.run_id === selected}
      highlighted={run.run_id === registry.highlighted}
      registry={registry}
      vaultPath={props.vaultPath ?? ''}
      onSelect={() => setChosen({ id: run.run_id === selected ? null : run.run_id })}
      onOpenArtifact={props.onOpenArtifact}
      onOpenOrigin={props.onOpenOrigin}
    />
  );

  return (
    <div className="flow-panel" data-testid="flow-panel" ref={list}>
      <header className="flow-panel__head">
        <h3>{t('shell.name_flow')}</h3>
        <p className="flow-panel__subtitle">{t('shell.flow_registry_subtitle')}</p>
        <p className="flow-panel__summary" data-testid="flow-summary">
          {summary}
        </p>
        <button type="button" className="flow-panel__retry" disabled={registry.isRefreshing} onClick={() => void registry.refresh()}>
          {t('shell.flow_retry')}
        </button>
      </header>
      {registry.error ? (
        <p className="flow-panel__error" role="alert">
          {t('shell.flow_unavailable')}
        </p>
      ) : null}
      {registry.runs.length === 0 ? <p className="flow-panel__empty">{registry.isLoading ? t('shell.flow_loading') : t('shell.flow_empty')}</p> : null}
      {registry.alive.length > 0 ? (
        <section className="flow-panel__group">
          <h4>{t('shell.flow_alive_group')}</h4>
          <ul>{registry.alive.map(row)}</ul>
        </section>
      ) : null}
      {registry.settled.length > 0 ? (
        <section className="flow-panel__group">
          <h4>{t('shell.flow_past_group')}</h4>
          <ul>{registry.settled.map(row)}</ul>
        </section>
      ) : null}
      {registry.hasOlder ? (
        <button type="button" className="flow-panel__older" onClick={() => void registry.loadOlder()}>
          {t('shell.flow_load_older')}
        </button>
      ) : null}
    </div>
  );
}
