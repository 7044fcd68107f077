// The conversation's controls: model (grouped by vendor) and effort track, mode, the memory mode
// row and web search. A model without the current effort falls back to its default and says so.

import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import { listPersonas, persona_service, personaFilePath, prompts_folder } from '../../persona';
import { isMemoryPersonaVerticalActive } from '../../settings';
import { shellFS } from '../../shell';
import { useAppStore } from '../../shell';
import { EFFORT_LABEL_KEYS, MODE_CONFIG, effortsFor, isChatMode, useChatStore } from '../conversation';
import { effortFallbackOf, effortTrackPosition, modelMenuGroups, nextMemoryMode, nextPersonaName, personaRowLabel } from './controls';

export const EFFORT_NOTICE_MS = 2400;

// The chat's persona row: the next persona of the vault's folder for this session only; the name
// the settings saved applies again at the next start.
function PersonaRow() {
  const t = useT();
  const vault = useAppStore((s) => s.vaultPath);
  const authority = useAppStore((s) => s.settings.personaAuthorityState);
  const active = useAppStore((s) => s.settings.activePrompt);
  const [names, setNames] = useState<string[]>([]);
  useEffect(() => {
    if (!vault) return;
    let live = true;
    void (async () => {
      if (!(await shellFS.exists(`${vault.replace(/\/+$/, '')}/${prompts_folder}`))) return;
      const listed = await listPersonas(vault);
      if (live) setNames(listed);
    })().catch(() => undefined);
    return () => {
      live = false;
    };
  }, [vault]);
  const label = personaRowLabel(authority, active);
  const shown = label.kind === 'name' ? label.name : label.kind === 'default' ? t('chat.persona_default') : t('chat.persona_unavailable');
  const switchPersona = () => {
    const next = nextPersonaName(names, active);
    if (!vault || next === null) return;
    if (isMemoryPersonaVerticalActive()) {
      void persona_service.selectPersona(vault, next).catch(() => undefined);
      return;
    }
    const file = personaFilePath(vault, next);
    if (file === null) return;
    void shellFS
      .readFile(file)
      .then((text) => useAppStore.getState().updateSettings({ activePrompt: next, systemPrompt: text }))
      .catch(() => undefined);
  };
  return (
    <button type="button" className="chat-controls__persona" onClick={switchPersona}>
      {t('chat.add_panel_persona')} · {shown}
    </button>
  );
}

export function ControlsBar(props: { onNotice(text: string, ms: number): void }) {
  const t = useT();
  const model = useChatStore((s) => s.selectedModel);
  const effort = useChatStore((s) => s.selectedEffort);
  const mode = useChatStore((s) => s.currentMode);
  const memoryMode = useAppStore((s) => s.settings.memoryMode);
  const efforts = effortsFor(model);

  const chooseModel = (id: string) => {
    const fallback = effortFallbackOf(id, useChatStore.getState().selectedEffort, t);
    useChatStore.getState().selectModel(id);
    if (fallback) props.onNotice(t('chat.effort_fallback', fallback), EFFORT_NOTICE_MS);
  };
  const memoryLabel =
    { always: t('chat.memory_always'), smart: t('chat.memory_smart'), off: t('chat.memory_off') }[memoryMode as 'always' | 'smart' | 'off'] ??
    t('chat.memory_always');

  return (
    <div className="chat-controls">
      <label className="chat-controls__model">
        <span>{t('chat.model_menu')}</span>
        <select value={model} onChange={(event) => chooseModel(event.target.value)} data-testid="chat-model">
          {modelMenuGroups().map((group) => (
            <optgroup key={group.label} label={group.label}>
              {group.models.map((entry) => (
                <option key={entry.id} value={entry.id}>
                  {entry.label}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
      </label>
      <div className="chat-controls__effort" role="radiogroup" aria-label={t('chat.effort_label')}>
        {efforts.map((entry, index) => (
          <button
            key={entry}
            type="button"
            role="radio"
            aria-checked={entry === effort}
            style={{ left: `${effortTrackPosition(index, efforts.length)}%` }}
            onClick={() => useChatStore.getState().selectEffort(entry)}
          >
            {t(EFFORT_LABEL_KEYS[entry])}
          </button>
        ))}
      </div>
      <label className="chat-controls__mode">
        <span>{t('chat.mode_menu')}</span>
        <select value={mode} onChange={(event) => isChatMode(event.target.value) && useChatStore.getState().setMode(event.target.value)}>
          {Object.keys(MODE_CONFIG).map((key) => (
            <option key={key} value={key}>
              {t(`chat.mode_${key}` as 'chat.mode_auto')}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="chat-controls__memory" onClick={() => useAppStore.getState().updateSettings({ memoryMode: nextMemoryMode(memoryMode) })}>
        {t('chat.memory_row')} · {memoryLabel}
      </button>
      <PersonaRow />
      <span className="chat-controls__web">
        {t('chat.web_search_row')} · {t('chat.web_search_always')}
      </span>
    </div>
  );
}
