// The persona section's state and actions on both roads: the legacy route reads and writes the
// persona files itself; while the memory and persona vertical is active every change goes to the
// settings entry points, which answer a result instead of throwing. The section only renders
// what this hook holds.

import { useCallback, useEffect, useState } from 'react';
import { isMemoryPersonaVerticalActive, type MemoryPersonaResult } from '../settings';
import { useAppStore } from '../shell';
import {
  addPersona,
  cleanLegacyPersonaName,
  deleteActivePersona,
  DEFAULT_PROMPT_CONTENT,
  listPersonas,
  loadPersonaSection,
  savePersonaText,
  selectPersona,
} from './personaRoute';
import { persona_service } from './personaService';

export function usePersonaSection(vaultPath: string | null) {
  const activePrompt = useAppStore((s) => s.settings.activePrompt);
  const [names, setNames] = useState<readonly string[]>([]);
  const [text, setText] = useState(useAppStore.getState().settings.systemPrompt);
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [adding, setAdding] = useState(false);
  const [newName, setNewName] = useState('');
  const [newText, setNewText] = useState('');
  const vertical = isMemoryPersonaVerticalActive();
  const recordText = () => useAppStore.getState().settings.systemPrompt;

  const load = useCallback(async () => {
    if (!vaultPath) return;
    try {
      if (isMemoryPersonaVerticalActive()) {
        setNames(await listPersonas(vaultPath));
        setText(useAppStore.getState().settings.systemPrompt);
        return;
      }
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

  /** A vertical change: busy while it runs, the hint on a failure, `then` on success. */
  const viaVertical = async (call: () => Promise<MemoryPersonaResult>, then: () => unknown): Promise<void> => {
    setBusy(true);
    try {
      const result = await call();
      if (!result.ok) {
        setFailed(true);
        return;
      }
      setFailed(false);
      await then();
    } finally {
      setBusy(false);
    }
  };

  const viaLegacy = async (line: string, run: () => Promise<unknown>): Promise<void> => {
    try {
      await run();
    } catch (error) {
      setFailed(true);
      console.error(line, error);
    }
  };

  const closeDialog = () => {
    setAdding(false);
    setNewName('');
    setNewText('');
  };

  const actions = {
    select: (name: string) =>
      vaultPath &&
      (vertical
        ? viaVertical(
            () => persona_service.selectPersona(vaultPath, name),
            () => setText(recordText()),
          )
        : viaLegacy('[Settings] Failed to switch prompt:', async () => setText(await selectPersona(vaultPath, name)))),
    save: () =>
      vaultPath &&
      (vertical
        ? viaVertical(
            () => persona_service.writePersonaContent(vaultPath, useAppStore.getState().settings.activePrompt, text),
            () => undefined,
          )
        : viaLegacy('[Settings] Failed to save prompt content:', () => savePersonaText(vaultPath, text))),
    add: () => {
      if (!vaultPath) return;
      if (!vertical) {
        return viaLegacy('[Settings] Failed to add prompt:', async () => {
          if ((await addPersona(vaultPath, newName, newText)) === null) return;
          setText(newText === '' ? recordText() : newText);
          closeDialog();
          await load();
        });
      }
      const name = newName.trim() === '' ? '' : cleanLegacyPersonaName(newName);
      if (name === '') return;
      const content = newText === '' ? DEFAULT_PROMPT_CONTENT : newText;
      return viaVertical(
        () => persona_service.createPersona(vaultPath, name, content),
        async () => {
          setText(content);
          closeDialog();
          await load();
        },
      );
    },
    remove: () =>
      vaultPath &&
      (vertical
        ? viaVertical(
            () => persona_service.deletePersona(vaultPath, useAppStore.getState().settings.activePrompt),
            async () => {
              setText(recordText());
              await load();
            },
          )
        : viaLegacy('[Settings] Failed to delete prompt:', async () => {
            await deleteActivePersona(vaultPath, names);
            await load();
          })),
  };

  return { names, text, setText, failed, busy, adding, setAdding, newName, setNewName, newText, setNewText, actions };
}
