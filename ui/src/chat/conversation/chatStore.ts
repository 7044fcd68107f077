// The conversation on screen. The history note is the durable owner (see historyNote.ts); this store is
// what the panel renders and the turn mutates.

import { create } from 'zustand';
import type { HistoryListEntry } from './historyNote';
import type { ChatMessage } from './messageTypes';
import { newMessageId } from './messageTypes';
import type { ChatMode } from './modes';
import { DEFAULT_SELECTION, findModel, restoreSelection, type ChatSelection, type Effort } from './models';
import { snapshotMessages } from './turnSnapshots';

export type ContextFileType = 'md' | 'image' | 'pdf' | 'audio' | 'other';

/** An item chosen as context for the next message; outside files carry their bytes with them. */
export interface ContextItem {
  type: 'active' | 'file' | 'folder' | 'external';
  /** Vault-relative, or "external://" and the name for a file from outside the vault. */
  path: string;
  name: string;
  fileType: ContextFileType;
  base64Data?: string;
  mimeType?: string;
}

export type SelectedItem = ContextItem;

export interface MemoryIndicator {
  label: string;
  loaded: boolean;
}

type MenuName = 'historyDrawer' | 'modeMenu' | 'fileSearch';

export type ProjectScope = 'only' | 'all';

/** The project a conversation belongs to, its memory scope, and how many earlier messages the scope hides. */
export interface ConversationBinding {
  readonly project: string | null;
  readonly scope: ProjectScope;
  readonly epoch: number;
}

export const UNBOUND: ConversationBinding = { project: null, scope: 'only', epoch: 0 };

export interface ChatState {
  messages: ChatMessage[];
  selectedModel: string;
  selectedEffort: Effort;
  currentMode: ChatMode;
  selectedItems: SelectedItem[];
  historyList: HistoryListEntry[];
  currentChatFilename: string | null;
  currentChatTitle: string;
  memoryIndicator: MemoryIndicator | null;
  historyDrawerOpen: boolean;
  modeMenuOpen: boolean;
  fileSearchOpen: boolean;
  drafts: Record<string, string>;
  /** The conversation's project (null for none), scope and history epoch. */
  boundProject: string | null;
  projectScope: ProjectScope;
  historyEpoch: number;

  addMessage(message: Omit<ChatMessage, 'id'>): string;
  updateMessage(id: string, patch: Partial<ChatMessage>): void;
  removeMessage(id: string): void;
  clearMessages(): void;
  replaceMessages(messages: readonly ChatMessage[]): void;
  selectModel(model: string): void;
  selectEffort(effort: Effort): void;
  hydrateSelection(stored: unknown): void;
  setMode(mode: ChatMode): void;
  addSelectedItem(item: SelectedItem): void;
  removeSelectedItem(path: string): void;
  clearSelectedItems(): void;
  setHistoryList(list: HistoryListEntry[]): void;
  setCurrentChat(filename: string | null, title: string): void;
  setMemoryIndicator(indicator: MemoryIndicator | null): void;
  setMenuOpen(menu: MenuName, open: boolean): void;
  setDraft(key: string, text: string): void;
  closeAllMenus(): void;
  startNewChat(): void;
  setProjectBinding(binding: ConversationBinding): void;
}

const MENUS_CLOSED = { historyDrawerOpen: false, modeMenuOpen: false, fileSearchOpen: false };

export const useChatStore = create<ChatState>()((set, get) => ({
  messages: [],
  selectedModel: DEFAULT_SELECTION.model,
  selectedEffort: DEFAULT_SELECTION.effort,
  currentMode: 'auto',
  selectedItems: [],
  historyList: [],
  currentChatFilename: null,
  currentChatTitle: 'New Chat',
  memoryIndicator: null,
  ...MENUS_CLOSED,
  drafts: {},
  boundProject: UNBOUND.project,
  projectScope: UNBOUND.scope,
  historyEpoch: UNBOUND.epoch,

  addMessage(message) {
    const id = newMessageId();
    set((state) => ({ messages: [...state.messages, { ...message, id }] }));
    return id;
  },
  updateMessage(id, patch) {
    set((state) => ({ messages: state.messages.map((message) => (message.id === id ? { ...message, ...patch } : message)) }));
  },
  removeMessage(id) {
    set((state) => ({ messages: state.messages.filter((message) => message.id !== id) }));
  },
  clearMessages() {
    set({ messages: [] });
  },
  replaceMessages(messages) {
    set({ messages: snapshotMessages(messages) });
  },
  selectModel(model) {
    const entry = findModel(model);
    const effort = get().selectedEffort;
    set({ selectedModel: entry.id, selectedEffort: entry.publicEfforts.includes(effort) ? effort : entry.defaultEffort });
  },
  selectEffort(effort) {
    if (findModel(get().selectedModel).publicEfforts.includes(effort)) set({ selectedEffort: effort });
  },
  hydrateSelection(stored) {
    const selection: ChatSelection = restoreSelection(stored);
    set({ selectedModel: selection.model, selectedEffort: selection.effort });
  },
  setMode(mode) {
    set({ currentMode: mode });
  },
  addSelectedItem(item) {
    set((state) => (state.selectedItems.some((existing) => existing.path === item.path) ? state : { selectedItems: [...state.selectedItems, item] }));
  },
  removeSelectedItem(path) {
    set((state) => ({ selectedItems: state.selectedItems.filter((item) => item.path !== path) }));
  },
  clearSelectedItems() {
    set({ selectedItems: [] });
  },
  setHistoryList(list) {
    set({ historyList: list });
  },
  setCurrentChat(filename, title) {
    set({ currentChatFilename: filename, currentChatTitle: title });
  },
  setMemoryIndicator(indicator) {
    set({ memoryIndicator: indicator });
  },
  setMenuOpen(menu, open) {
    set({ ...MENUS_CLOSED, [`${menu}Open`]: open });
  },
  setDraft(key, text) {
    set((state) => {
      const drafts = { ...state.drafts };
      if (text === '') delete drafts[key];
      else drafts[key] = text;
      return { drafts };
    });
  },
  closeAllMenus() {
    set(MENUS_CLOSED);
  },
  startNewChat() {
    set({
      messages: [],
      currentChatFilename: null,
      currentChatTitle: 'New Chat',
      selectedItems: [],
      memoryIndicator: null,
      ...MENUS_CLOSED,
      boundProject: UNBOUND.project,
      projectScope: UNBOUND.scope,
      historyEpoch: UNBOUND.epoch,
    });
  },
  setProjectBinding(binding) {
    set({ boundProject: binding.project, projectScope: binding.scope, historyEpoch: Math.max(0, Math.trunc(binding.epoch)) });
  },
}));
