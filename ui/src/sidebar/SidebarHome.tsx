// The sidebar's home view: the vault header with its pulse line, the system cards and the
// engine cards. Areas whose subsystems are not part of this build show "—" and open nothing.

import { useCountFormat, useT, useCurrentUiLocale, type MessageKey } from '../i18n';
import { samePath, useAppStore } from '../shell';
import { lastPathComponent } from '../vault';
import { MinutesCard } from '../audio/MinutesCard';

interface CardSpec {
  readonly id: string;
  readonly name: MessageKey;
  readonly line: MessageKey;
  readonly english: string;
}

const system_cards: readonly CardSpec[] = [
  { id: 'memory', name: 'sidebar.card_memory_name', line: 'sidebar.card_memory_line', english: 'Radiza Devu' },
  { id: 'flow', name: 'sidebar.card_flow_name', line: 'sidebar.card_flow_line', english: 'Flow' },
  { id: 'blackhole', name: 'sidebar.card_blackhole_name', line: 'sidebar.card_blackhole_line', english: 'Zevur Ovid' },
  { id: 'private', name: 'sidebar.card_private_name', line: 'sidebar.card_private_line', english: 'Private' },
  { id: 'files', name: 'sidebar.card_files_name', line: 'sidebar.card_files_line', english: 'Files' },
];

/** Runs of digits (with an optional "+" and thousands commas) drawn bold. */
function Stats(props: { text: string }) {
  const parts = props.text.split(/(\+?\d[\d,]*)/);
  return (
    <span className="card__stats">
      {parts.map((part, idx) => (idx % 2 === 1 ? <strong key={idx}>{part}</strong> : part))}
    </span>
  );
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
  onOpenView: (view: 'files') => void;
  renamingVault: boolean;
  onRenameDone: (name: string | null) => void;
}) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const count = useCountFormat();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const vaultList = useAppStore((s) => s.vaultList);
  const manifest = useAppStore((s) => s.fileManifest);
  const name = vaultList.find((entry) => vaultPath !== null && samePath(entry.path, vaultPath))?.name ?? lastPathComponent(vaultPath ?? '');
  const fileCount = manifest.filter((entry) => !entry.isDir).length;
  const dash = t('sidebar.not_built');

  const statsOf = (id: string): string => {
    switch (id) {
      case 'memory':
        return t('sidebar.card_memory_stats', { crystals: dash, domains: dash, today: dash });
      case 'flow':
        return dash;
      case 'blackhole':
        return t('sidebar.card_blackhole_stats', { collected: dash, pending: dash });
      case 'private':
        return t('sidebar.card_private_stats');
      default:
        return t('sidebar.card_files_stats', { count: count(fileCount) });
    }
  };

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
          {t('sidebar.pulse_today', { crystals: dash })} · {t('sidebar.pulse_live')}
        </p>
      </header>
      <div className="sidebar-home__cards">
        {system_cards.map((card) => {
          const active = card.id === 'files';
          return (
            <button
              key={card.id}
              type="button"
              className={`card card--${card.id}${active ? '' : ' card--unavailable'}`}
              data-testid={`card-${card.id}`}
              aria-disabled={!active}
              onClick={() => active && props.onOpenView('files')}
            >
              <span className="card__name">
                {t(card.name)}
                {locale !== 'en' && t(card.name) !== card.english && <span className="card__english"> {card.english}</span>}
              </span>
              <span className="card__line">{t(card.line)}</span>
              <Stats text={statsOf(card.id)} />
            </button>
          );
        })}
      </div>
      <div className="sidebar-home__engines">
        <div className="card card--engine card--unavailable" aria-disabled="true">
          <span className="card__line">{t('sidebar.card_prism_tagline')}</span>
          <span className="card__description">{t('sidebar.card_prism_description')}</span>
          <Stats text={t('sidebar.card_prism_stats', { decks: dash, week: dash })} />
        </div>
        <div className="card card--engine card--unavailable" aria-disabled="true">
          <span className="card__line">{t('sidebar.card_audio_tagline')}</span>
          <span className="card__description">{t('sidebar.card_audio_description')}</span>
          <Stats text={t('sidebar.card_audio_stats', { tracks: dash, week: dash })} />
        </div>
        <MinutesCard
          renderStats={(total) => <Stats text={t('sidebar.card_minutes_stats', { meetings: total === null ? dash : String(total) })} />}
        />
        <div className="card card--engine card--unavailable" aria-disabled="true">
          <span className="card__line">{t('sidebar.card_facet_tagline')}</span>
          <span className="card__description">{t('sidebar.card_facet_description')}</span>
        </div>
        <div className="card card--engine card--module" aria-disabled="true">
          <span className="card__name">
            {t('sidebar.card_module_name')}
            {locale !== 'en' && t('sidebar.card_module_name') !== 'Module' && <span className="card__english"> Module</span>}
          </span>
          <span className="card__line">{t('sidebar.card_module_line')}</span>
          <Stats text={t('sidebar.card_module_stats')} />
        </div>
      </div>
    </div>
  );
}
