// The page side of the conversation's project and scope controls: the vault's projects for the
// menu, the confirmation asked before a conversation moves, the note's rewrite and the store.

import { t } from '../../i18n';
import { listProjects } from '../../projects';
import { dialogService, shellFS, useAppStore } from '../../shell';
import { useNavRequestStore } from '../../vault';
import {
  changeConversationScope,
  listProjectChoices,
  moveConversationToProject,
  useChatStore,
  writeProjectBinding,
  type BindingChange,
  type BindingPorts,
  type ConversationOnScreen,
  type ProjectChoice,
  type ProjectScope,
} from '../conversation';

export function loadProjectChoices(): Promise<ProjectChoice[]> {
  const { vaultPath, fileManifest } = useAppStore.getState();
  if (!vaultPath) return Promise.resolve([]);
  return listProjectChoices(vaultPath, fileManifest, { listProjects, readText: (path) => shellFS.readFile(path) });
}

function onScreen(): ConversationOnScreen {
  const chat = useChatStore.getState();
  return {
    messages: chat.messages,
    filename: chat.currentChatFilename,
    binding: { project: chat.boundProject, scope: chat.projectScope, epoch: chat.historyEpoch },
  };
}

function pagePorts(): BindingPorts {
  return {
    confirm: (title, body) => dialogService.confirm({ title, message: body, kind: 'warning' }).catch(() => false),
    writeBinding: (filename, binding) => writeProjectBinding(shellFS, useAppStore.getState().vaultPath ?? '', filename, binding),
    apply: (binding) => useChatStore.getState().setProjectBinding(binding),
  };
}

/** Moves the conversation on screen into `project` (its title named in the question), or out with null. */
export function moveCurrentConversation(project: ProjectChoice | null): Promise<BindingChange> {
  const texts = {
    title: t('chat.project_move_title'),
    body: project ? t('chat.project_move_body_to', { to: project.title }) : t('chat.project_move_body_none'),
  };
  return moveConversationToProject(onScreen(), project?.id ?? null, texts, pagePorts());
}

export function changeCurrentScope(scope: ProjectScope): Promise<BindingChange> {
  return changeConversationScope(onScreen(), scope, pagePorts());
}

/** "New project…": the projects view opens, where projects are made. */
export function openProjectsView(): void {
  useNavRequestStore.getState().requestMemoryProjects();
}
