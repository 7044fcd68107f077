// The persona section of the settings centre: pick, edit, add and delete the vault's personas.
// Renders what usePersonaSection holds and forwards every event to it.

import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { legacyPersonaFile, personaFolder } from './personaRoute';
import { usePersonaSection } from './usePersonaSection';

// The centre shows it without the language selectors; the chat has none, so `showLanguages` only
// keeps the signature the centre calls.
export function PersonaSection(_props: { showLanguages?: boolean }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const activePrompt = useAppStore((s) => s.settings.activePrompt);
  const authority = useAppStore((s) => s.settings.personaAuthorityState);
  const section = usePersonaSection(vaultPath);
  const { actions, busy } = section;

  if (!vaultPath) return <section className="settings-section" />;
  const folder = personaFolder(vaultPath);

  return (
    <section className="settings-section" data-folder={folder}>
      <h3>[ {t('settings.section_persona').toUpperCase()} ]</h3>
      <label>
        {t('settings.system_prompt_label')}
        <select value={activePrompt} disabled={busy} onChange={(event) => void actions.select(event.target.value)}>
          {section.names.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        title={t('settings.add_new_prompt')}
        aria-label={t('settings.add_new_prompt')}
        disabled={busy}
        onClick={() => section.setAdding(true)}
      >
        +
      </button>
      <p className="settings-field">
        {t('settings.prompt_content_label')}{' '}
        <button
          type="button"
          className="settings-link"
          onClick={() => {
            useAppStore.getState().setActiveFile(legacyPersonaFile(vaultPath, activePrompt));
            useAppStore.getState().setSettingsOpen(false);
          }}
        >
          ↗ {t('settings.open_md_file')}
        </button>
      </p>
      <textarea
        rows={4}
        spellCheck={false}
        value={section.text}
        placeholder={t('settings.system_prompt_placeholder')}
        disabled={busy || authority === 'poisoned'}
        onChange={(event) => section.setText(event.target.value)}
        onBlur={() => void actions.save()}
      />
      {section.failed ? <p role="alert">{t('settings.persona_command_failed')}</p> : null}
      {section.names.length > 1 ? (
        <button type="button" disabled={busy} onClick={() => void actions.remove()}>
          🗑 {t('settings.delete_this_prompt')}
        </button>
      ) : null}
      {section.adding ? (
        <div className="settings-modal__backdrop" onClick={(event) => event.target === event.currentTarget && section.setAdding(false)}>
          <div className="settings-modal" role="dialog" aria-label={t('settings.add_system_prompt')}>
            <h4>{t('settings.add_system_prompt')}</h4>
            <p>{t('settings.prompt_modal_hint')}</p>
            <label>
              {t('settings.prompt_name_label')}
              <input
                autoFocus
                spellCheck={false}
                value={section.newName}
                placeholder={t('settings.prompt_name_placeholder')}
                onChange={(event) => section.setNewName(event.target.value)}
              />
            </label>
            <label>
              {t('settings.prompt_content_label')}
              <textarea
                rows={6}
                spellCheck={false}
                value={section.newText}
                placeholder={t('settings.prompt_content_placeholder')}
                onChange={(event) => section.setNewText(event.target.value)}
              />
            </label>
            <button type="button" onClick={() => section.setAdding(false)}>
              {t('settings.modal_cancel')}
            </button>
            <button type="button" onClick={() => void actions.add()}>
              {t('settings.modal_save')}
            </button>
          </div>
        </div>
      ) : null}
    </section>
  );
}
