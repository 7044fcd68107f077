// The conversation's project menu (the vault's projects with their member counts, a way to make
// a new one, and none) and, for a conversation in a project, its memory scope. A change that
// fails says why beside the input and leaves the conversation as it was.

import { useEffect, useState } from 'react';
import { useCountFormat, useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { useChatStore, type ProjectChoice, type ProjectScope } from '../conversation';
import { changeCurrentScope, loadProjectChoices, moveCurrentConversation, openProjectsView } from './projectControls';

const reasonOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function ProjectControls(props: { onNotice(text: string): void }) {
  const t = useT();
  const count = useCountFormat();
  const vault = useAppStore((s) => s.vaultPath);
  const project = useChatStore((s) => s.boundProject);
  const scope = useChatStore((s) => s.projectScope);
  const streaming = useChatStore((s) => s.messages.some((message) => message.isStreaming === true));
  const [open, setOpen] = useState(false);
  const [choices, setChoices] = useState<ProjectChoice[]>([]);
  const [busy, setBusy] = useState(false);

  // The menu lists the projects as they are when it opens; the bound one's title is known at once.
  useEffect(() => {
    let live = true;
    loadProjectChoices().then(
      (listed) => live && setChoices(listed),
      (error: unknown) => live && open && props.onNotice(t('chat.project_list_failed', { reason: reasonOf(error) })),
    );
    return () => {
      live = false;
    };
  }, [vault, open]);

  const run = (work: () => Promise<unknown>, failure: 'chat.project_move_failed' | 'chat.project_scope_failed') => {
    setBusy(true);
    setOpen(false);
    void work()
      .catch((error: unknown) => props.onNotice(t(failure, { reason: reasonOf(error) })))
      .finally(() => setBusy(false));
  };
  const choose = (choice: ProjectChoice | null) => run(() => moveCurrentConversation(choice), 'chat.project_move_failed');
  const setScope = (next: ProjectScope) => run(() => changeCurrentScope(next), 'chat.project_scope_failed');

  const current = project === null ? t('chat.project_none') : (choices.find((choice) => choice.id === project)?.title ?? project);
  return (
    <div className="chat-project" data-testid="chat-project">
      <button type="button" aria-haspopup="menu" aria-expanded={open} disabled={busy || streaming} onClick={() => setOpen((shown) => !shown)}>
        {t('chat.project_menu')} · {current}
      </button>
      {open ? (
        <ul className="chat-project__menu" role="menu" aria-label={t('chat.project_menu')}>
          {choices.map((choice) => (
            <li key={choice.id} role="none">
              <button type="button" role="menuitemradio" aria-checked={choice.id === project} onClick={() => choose(choice)}>
                <span>{choice.title}</span> <span className="chat-project__count">{t('chat.project_members', { count: count(choice.members) })}</span>
              </button>
            </li>
          ))}
          <li role="none">
            <button type="button" role="menuitem" onClick={() => (setOpen(false), openProjectsView())}>
              {t('chat.project_new')}
            </button>
          </li>
          <li role="none">
            <button type="button" role="menuitemradio" aria-checked={project === null} onClick={() => choose(null)}>
              {t('chat.project_none')}
            </button>
          </li>
        </ul>
      ) : null}
      {project !== null ? (
        <div className="chat-project__scope" role="radiogroup" aria-label={t('chat.project_scope_label')}>
          {(['only', 'all'] as const).map((entry) => (
            <button key={entry} type="button" role="radio" aria-checked={scope === entry} disabled={busy || streaming} onClick={() => setScope(entry)}>
              {entry === 'only' ? t('chat.project_scope_only') : t('chat.project_scope_all')}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
