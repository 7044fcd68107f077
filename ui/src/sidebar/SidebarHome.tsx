// The sidebar's home view: the vault header with its pulse line, the system cards and the
// engine cards. Every card is named in text. The Flow card follows the Flow registry of the open
// vault.

import { useCountFormat, useT, useCurrentUiLocale, type MessageKey } from '../i18n';
import { samePath, useAppStore } from '../shell';
import { lastPathComponent } from '../vault';
import { AudioCard, MinutesCard } from '../audio';
import { useCrystalCounters, useCrystalSnapshotLoad, useNightwatchStore } from '../memory';
import { useFlowTaskRegistry } from '../chat';
import { requestFacetWorkstationOpen } from '../facet';

interface CardSpec {
  readonly id: string;
  readonly name: MessageKey;
  readonly line: MessageKey;
  readonly english: string;
  readonly description?: MessageKey;
}

// Vovov's card opens its panel over the whole window.
const prism_card: CardSpec = {
  id: 'prism',
  name: 'sidebar.card_prism_name',
  line: 'sidebar.card_prism_tagline',
  description: 'sidebar.card_prism_description',
  english: 'Vovov',
};

const facet_card: CardSpec = { id: 'facet', name: 'sidebar.card_facet_name', line: 'sidebar.card_facet_tagline', english: 'Vision' };

/** A card's name; outside English the English name stands beside the translated one. */
export function CardName(props: { name: MessageKey; english: string }) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const name = t(props.name);
  return (
    <span className="card__name">
      {name}
      {locale !== 'en' && name !== props.english && <span className="card__english"> {props.english}</span>}
    </span>
  );
}

/** The Flow card: what runs and what waits for the user, from the Flow registry of the open vault. */
function FlowCard(props: { onOpen: () => void }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const settings = useAppStore((s) => s.settings);
  const registry = useFlowTaskRegistry(settings, vaultPath);
  const { alive, waiting } = registry.summary;
  const stats = registry.error ? t('shell.flow_unavailable') : alive > 0 ? t('shell.flow_alive_summary', { alive, waiting }) : t('shell.flow_quiet_summary');
  return (
    <button type="button" className="card card--flow" data-testid="card-flow" data-alive={alive > 0 ? 'true' : undefined} onClick={props.onOpen}>
      <CardName name="sidebar.card_flow_name" english="Flow" />
      <span className="card__line">{t('sidebar.card_flow_line')}</span>
      <span className="card__flow-stats">
        {alive > 0 ? <span className="card__marker" aria-hidden="true" /> : null}
        <Stats text={stats} />
      </span>
    </button>
  );
}

/** Runs of digits (with an optional "+" and thousands commas) drawn bold. */
function Stats(props: { text: string }) {
  const parts = props.text.split(/(\+?\d[\d,]*)/);
  return <span className="card__stats">{parts.map((part, idx) => (idx % 2 === 1 ? <strong key={idx}>{part}</strong> : part))}</span>;
}

function VaultNameInput(props: { name: string; onDone: (name: string | null) => void }) {
  return (
    <input
      className="sidebar-home__rename"
      autoFocus
      defaultValue={props.name}
      onKeyDown={(event) => {
        if (event.nativeEvent.isComposing) return;
        if (event.key === 'Enter') props.onDone(event.currentTarget.value);
        if (event.key === 'Escape') props.onDone(null);
      }}
      onBlur={(event) => props.onDone(event.currentTarget.value)}
    />
  );
}

export function SidebarHome(props: {
  onOpenView: (view: 'files' | 'memory' | 'flow' | 'blackhole') => void;
  onOpenPrivate: () => void;
  renamingVault: boolean;
  onRenameDone: (name: string | null) => void;
}) {
  const t = useT();
  const count = useCountFormat();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const vaultList = useAppStore((s) => s.vaultList);
  const manifest = useAppStore((s) => s.fileManifest);
  const name = vaultList.find((entry) => vaultPath !== null && samePath(entry.path, vaultPath))?.name ?? lastPathComponent(vaultPath ?? '');
  const fileCount = manifest.filter((entry) => !entry.isDir).length;
  const dash = t('sidebar.not_built');
  useCrystalSnapshotLoad();
  const crystals = useCrystalCounters();
  const proposals = useNightwatchStore((s) => s.proposals.length);
  const memoryStats = t('sidebar.card_memory_stats', {
    crystals: crystals === null ? dash : count(crystals.crystals),
    domains: crystals === null ? dash : count(crystals.domains),
    today: crystals === null ? dash : count(crystals.today),
  });
  const pulse =
    crystals !== null && crystals.resonance > 0
      ? t('sidebar.pulse_today_resonance', { crystals: count(crystals.today), resonance: count(crystals.resonance) })
      : t('sidebar.pulse_today', { crystals: crystals === null ? dash : count(crystals.today) });

  return (
    <div className="sidebar-home">
      <header className="sidebar-home__header" data-ctx-type="vault" data-ctx-path={vaultPath ?? ''} data-ctx-name={name}>
        {props.renamingVault ? (
          <VaultNameInput name={name} onDone={props.onRenameDone} />
        ) : (
          <h2 className="sidebar-home__vault" data-testid="vault-title">
            {name}
          </h2>
        )}
        <p className="sidebar-home__pulse">
          {pulse} · {t('sidebar.pulse_live')}
        </p>
      </header>
      <div className="sidebar-home__cards">
        <button type="button" className="card card--memory" data-testid="card-memory" onClick={() => props.onOpenView('memory')}>
          <CardName name="sidebar.card_memory_name" english="Radiza Devu" />
          <span className="card__line">{t('sidebar.card_memory_line')}</span>
          <Stats text={proposals > 0 ? `${memoryStats} · ${t('sidebar.card_memory_to_endorse', { n: count(proposals) })}` : memoryStats} />
        </button>
        <FlowCard onOpen={() => props.onOpenView('flow')} />
        <button type="button" className="card card--private" data-testid="card-private" onClick={props.onOpenPrivate}>
          <CardName name="sidebar.card_private_name" english="Private" />
          <span className="card__line">{t('sidebar.card_private_line')}</span>
          <Stats text={t('sidebar.card_private_stats')} />
        </button>
        <button type="button" className="card card--blackhole" data-testid="card-blackhole" onClick={() => props.onOpenView('blackhole')}>
          <CardName name="sidebar.card_blackhole_name" english="Zevur Ovid" />
          <span className="card__line">{t('sidebar.card_blackhole_line')}</span>
        </button>
        <button type="button" className="card card--files" data-testid="card-files" onClick={() => props.onOpenView('files')}>
          <CardName name="sidebar.card_files_name" english="Files" />
          <span className="card__line">{t('sidebar.card_files_line')}</span>
          <Stats text={t('sidebar.card_files_stats', { count: count(fileCount) })} />
        </button>
      </div>
      <div className="sidebar-home__engines">
        <button type="button" className="card card--prism card--engine" data-testid="card-prism" onClick={() => useAppStore.getState().setActivePanel('prism')}>
          <CardName name={prism_card.name} english={prism_card.english} />
          <span className="card__line">{t(prism_card.line)}</span>
          {prism_card.description && <span className="card__description">{t(prism_card.description)}</span>}
        </button>
        <AudioCard
          name={<CardName name="sidebar.card_audio_name" english="Audio" />}
          renderStats={(tracks, week) => (
            <Stats text={t('sidebar.card_audio_stats', { tracks: tracks === null ? dash : count(tracks), week: week === null ? dash : count(week) })} />
          )}
        />
        <MinutesCard
          name={<CardName name="sidebar.card_minutes_name" english="Minutes" />}
          renderStats={(total) => <Stats text={t('sidebar.card_minutes_stats', { meetings: total === null ? dash : String(total) })} />}
        />
        <button
          type="button"
          className="card card--facet card--engine"
          data-testid="card-facet"
          data-facet-workstation-trigger="true"
          onClick={requestFacetWorkstationOpen}
        >
          <CardName name={facet_card.name} english={facet_card.english} />
          <span className="card__line">{t(facet_card.line)}</span>
        </button>
        <div className="card card--engine card--module" aria-disabled="true">
          <CardName name="sidebar.card_module_name" english="Module" />
          <span className="card__line">{t('sidebar.card_module_line')}</span>
          <Stats text={t('sidebar.card_module_stats')} />
        </div>
      </div>
    </div>
  );
}
