// The persona section of the settings centre (legacy route): pick, edit, add and delete the
// vault's personas. Only turns events into the calls of personaRoute.ts.

import { useCallback, useEffect, useState } from 'react';
import { useT } from '../i18n/useT';
import { useAppStore } from '../shell/appStore';
import { addPersona, deleteActivePersona, legacyPersonaFile, loadPersonaSection, personaFolder, savePersonaText, selectPersona } from './personaRoute';

// The centre shows it without the language selectors; the chat has none, so `showLanguages` only
// keeps the signature the centre calls.
export function PersonaSection(_props: { showLanguages?: boolean }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const activePrompt = useAppStore((s) => s.settings.activePrompt);
  const authority = useAppStore((s) => s.settings.personaAuthorityState);
  const [names, setNames] = useState<readonly string[]>([]);
  const [text, setText] = useState(useAppStore.getState().settings.systemPrompt);
  const [failed, setFailed] = useState(false);
  const [adding, setAdding] = useState(false);
  const [newName, setNewName] = useState('');
  const [newText, setNewText] = useState('');

  const load = useCallback(async () => {
    if (!vaultPath) return;
    try {
      const loaded = await loadPersonaSection(vaultPath);
      setNames(loaded.names);
      if (loaded.text !== null) setText(loaded.text);
    } catch (error) {
      console.error('[Settings] Failed to load prompts:', error);
    }
  }, [vaultPath]);

  useEffect(() => {
    void load();
  }, [load, activePrompt]);

  const attempt = async (line: string, run: () => Promise<void>) => {
    try {
      await run();
    } catch (error) {
      setFailed(true);
      console.error(line, error);
    }
  };

  if (!vaultPath) return <section className="settings-section" />;
  const folder = personaFolder(vaultPath);

  return (
    <section className="settings-section" data-folder={folder}>
      <h3>[ {t('settings.section_persona').toUpperCase()} ]</h3>
      <label>
        {t('settings.system_prompt_label')}
        <select
          value={activePrompt}
          onChange={(event) =>
            void attempt('[Settings] Failed to switch prompt:', async () => setText(await selectPersona(vaultPath, event.target.value)))
          }
        >
          {names.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </label>
      <button type="button" title={t('settings.add_new_prompt')} aria-label={t('settings.add_new_prompt')} onClick={() => setAdding(true)}>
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
        value={text}
        placeholder={t('settings.system_prompt_placeholder')}
        disabled={authority === 'poisoned'}
        onChange={(event) => setText(event.target.value)}
        onBlur={() => void attempt('[Settings] Failed to save prompt content:', () => savePersonaText(vaultPath, text))}
      />
      {failed ? <p role="alert">{t('settings.persona_command_failed')}</p> : null}
      {names.length > 1 ? (
        <button
          type="button"
          onClick={() =>
            void attempt('[Settings] Failed to delete prompt:', async () => {
              await deleteActivePersona(vaultPath, names);
              await load();
            })
          }
        >
          🗑 {t('settings.delete_this_prompt')}
        </button>
      ) : null}
      {adding ? (
        <div className="settings-modal__backdrop" onClick={(event) => event.target === event.currentTarget && setAdding(false)}>
          <div className="settings-modal" role="dialog" aria-label={t('settings.add_system_prompt')}>
            <h4>{t('settings.add_system_prompt')}</h4>
            <p>{t('settings.prompt_modal_hint')}</p>
            <label>
              {t('settings.prompt_name_label')}
              <input autoFocus spellCheck={false} value={newName} placeholder={t('settings.prompt_name_placeholder')} onChange={(event) => setNewName(event.target.value)} />
            </label>
            <label>
              {t('settings.prompt_content_label')}
              <textarea rows={6} spellCheck={false} value={newText} placeholder={t('settings.prompt_content_placeholder')} onChange={(event) => setNewText(event.target.value)} />
            </label>
            <button type="button" onClick={() => setAdding(false)}>
              {t('settings.modal_cancel')}
            </button>
            <button
              type="button"
              onClick={() =>
                void attempt('[Settings] Failed to add prompt:', async () => {
                  const added = await addPersona(vaultPath, newName, newText);
                  if (added === null) return;
                  setText(newText === '' ? useAppStore.getState().settings.systemPrompt : newText);
                  setAdding(false);
                  setNewName('');
                  setNewText('');
                  await load();
                })
              }
            >
              {t('settings.modal_save')}
            </button>
          </div>
        </div>
      ) : null}
    </section>
  );
}
