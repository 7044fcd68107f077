// Editor behaviour of links: opening a wikilink on a press, opening Markdown links through the
// system opener (web and mail addresses only), tag presses, hover previews and completion.

import { EditorSelection, Prec, type Extension } from '@codemirror/state';
import { EditorView, ViewPlugin, keymap, type ViewUpdate } from '@codemirror/view';
import { compareByLocale } from '../i18n';
import { openerService, type TreeNode } from '../shell';
import { isMediaFile } from '../vault';
import { buildFileIndex, extractPreview, isOpenableUrl, parseWikilink, resolveWikilinkPath, type FileIndex, type LinkAnchor } from './wikilinks';

export interface LinkModifiers {
  readonly mod: boolean;
  readonly shift: boolean;
  readonly alt: boolean;
}

function modifiersOf(event: MouseEvent): LinkModifiers {
  return { mod: event.metaKey || event.ctrlKey, shift: event.shiftKey, alt: event.altKey };
}

/** The wikilink text under a press: a rendered link, or a raw "[[…]]" run on the cursor line. */
function linkAt(event: MouseEvent, view: EditorView): string | null {
  const element = (event.target as HTMLElement | null)?.closest?.('[data-wikilink]');
  if (element) return element.getAttribute('data-wikilink');
  const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
  if (pos === null) return null;
  const line = view.state.doc.lineAt(pos);
  const column = pos - line.from;
  for (const m of line.text.matchAll(/\[\[([^\]]+?)\]\]/g)) {
    const start = m.index ?? 0;
    if (column >= start && column <= start + m[0].length - 1) return m[1] ?? null;
  }
  return null;
}

export function wikilinkClickExtension(
  getTree: () => readonly TreeNode[],
  onOpen: (path: string, anchor: LinkAnchor, modifiers: LinkModifiers) => void,
  getVaultPath: () => string | null,
  resolveAsync: (target: string) => Promise<string | null>,
  onMissing?: (target: string, raw: string, modifiers: LinkModifiers) => void,
): Extension {
  let tree: readonly TreeNode[] | null = null;
  let index: FileIndex = new Map();
  return EditorView.domEventHandlers({
    mousedown(event, view) {
      const raw = linkAt(event, view);
      if (raw === null) return false;
      event.preventDefault();
      const link = parseWikilink(raw);
      const current = getTree();
      if (current !== tree) {
        tree = current;
        index = buildFileIndex(current);
      }
      const modifiers = modifiersOf(event);
      const anchor: LinkAnchor = { ...(link.blockId ? { blockId: link.blockId } : {}), ...(link.heading ? { heading: link.heading } : {}) };
      const found = resolveWikilinkPath(link.path, index);
      if (found) {
        onOpen(found, anchor, modifiers);
        return true;
      }
      void (getVaultPath() ? resolveAsync(link.path) : Promise.resolve(null)).then((path) => {
        if (path) onOpen(path, anchor, modifiers);
        else if (onMissing) onMissing(link.path, raw, modifiers);
        else console.warn('[Wikilink] No file found (sync+async):', link.path);
      });
      return true;
    },
  });
}

export function mdlinkClickExtension(): Extension {
  return EditorView.domEventHandlers({
    mousedown(event) {
      const element = (event.target as HTMLElement | null)?.closest?.('[data-mdlink-url]');
      if (!element) return false;
      event.preventDefault();
      const url = element.getAttribute('data-mdlink-url') ?? '';
      if (!isOpenableUrl(url)) {
        console.warn('[MDLink] Refused to open a non-web address:', url);
        return true;
      }
      openerService.openUrl(url).catch((err: unknown) => console.error('[MDLink] Failed to open URL:', err));
      return true;
    },
  });
}

export function tagClickExtension(onTag: (tag: string) => void): Extension {
  return EditorView.domEventHandlers({
    mousedown(event) {
      const element = (event.target as HTMLElement | null)?.closest?.('[data-tag]');
      if (!element) return false;
      event.preventDefault();
      onTag(element.getAttribute('data-tag') ?? '');
      return true;
    },
  });
}

export function wikilinkHoverExtension(resolve: (target: string) => Promise<string | null>, read: (path: string) => Promise<string>): Extension {
  return ViewPlugin.define(
    () => {
      const popup = document.createElement('div');
      popup.className = 'wikilink-preview';
      popup.hidden = true;
      document.body.append(popup);
      let shown: string | null = null;
      let showTimer: ReturnType<typeof setTimeout> | null = null;
      let hideTimer: ReturnType<typeof setTimeout> | null = null;
      const clear = (timer: ReturnType<typeof setTimeout> | null) => timer !== null && clearTimeout(timer);
      const hideAfter = (ms: number) => {
        clear(hideTimer);
        hideTimer = setTimeout(() => {
          popup.hidden = true;
          shown = null;
        }, ms);
      };
      popup.addEventListener('mouseenter', () => clear(hideTimer));
      popup.addEventListener('mouseleave', () => hideAfter(200));

      const onOver = (event: MouseEvent) => {
        const element = (event.target as HTMLElement | null)?.closest?.('[data-wikilink], .cm-md-wikilink');
        if (!element) return;
        const target = (element.getAttribute('data-wikilink') ?? element.textContent ?? '').split('|')[0]?.trim() ?? '';
        if (target === shown) return;
        clear(hideTimer);
        clear(showTimer);
        showTimer = setTimeout(() => {
          void (async () => {
            try {
              const path = await resolve(parseWikilink(target).path);
              if (!path) return;
              const text = extractPreview(await read(path));
              if (text === '') return;
              const box = element.getBoundingClientRect();
              popup.textContent = text;
              popup.hidden = false;
              popup.style.left = `${box.left}px`;
              popup.style.top = `${box.top - 8}px`;
              popup.style.transform = 'translateY(-100%)';
              shown = target;
            } catch {
              // A preview that cannot be made shows nothing.
            }
          })();
        }, 350);
      };
      const onOut = (event: MouseEvent) => {
        const from = (event.target as HTMLElement | null)?.closest?.('[data-wikilink], .cm-md-wikilink');
        if (!from || popup.contains(event.relatedTarget as Node | null)) return;
        clear(showTimer);
        hideAfter(300);
      };
      return {
        onOver,
        onOut,
        destroy() {
          clear(showTimer);
          clear(hideTimer);
          popup.remove();
        },
      };
    },
    {
      eventHandlers: {
        mouseover(event) {
          this.onOver(event);
        },
        mouseout(event) {
          this.onOut(event);
        },
      },
    },
  );
}

export interface CompletionItem {
  readonly name: string;
  readonly insertName: string;
  readonly path: string;
  readonly absPath: string;
  readonly embeddable: boolean;
}

export function completionItems(files: readonly string[], vaultPath: string): CompletionItem[] {
  const vault = vaultPath.replace(/\/+$/, '');
  return files.map((absPath) => {
    const path = absPath.startsWith(`${vault}/`) ? absPath.slice(vault.length + 1) : absPath;
    const name = path.slice(path.lastIndexOf('/') + 1);
    return { name, insertName: name.toLowerCase().endsWith('.md') ? name.slice(0, -3) : name, path, absPath, embeddable: isMediaFile(name) };
  });
}

/** Items for a "[[" query: prefix matches first, then the locale's order, at most 20. */
export function filterCompletions(items: readonly CompletionItem[], query: string, compare = compareByLocale): CompletionItem[] {
  const q = query.toLowerCase();
  const kept = items.filter((item) => q === '' || item.name.toLowerCase().includes(q) || item.path.toLowerCase().includes(q));
  return kept
    .sort((a, b) => {
      if (q !== '') {
        const pa = a.name.toLowerCase().startsWith(q) ? 0 : 1;
        const pb = b.name.toLowerCase().startsWith(q) ? 0 : 1;
        if (pa !== pb) return pa - pb;
      }
      return compare(a.name, b.name);
    })
    .slice(0, 20);
}

/** The open "[[" query before the cursor, or null. */
export function completionQuery(lineBefore: string): string | null {
  const at = lineBefore.lastIndexOf('[[');
  if (at < 0) return null;
  const after = lineBefore.slice(at + 2);
  return after.includes(']]') ? null : after;
}

/**
 * The text that replaces the line from `from` up to the cursor when `item` is accepted. A
 * media item becomes an embed; an existing "!" before "[[" is kept, never doubled.
 */
export function completionEdit(lineBefore: string, item: CompletionItem): { from: number; insert: string } {
  const at = lineBefore.lastIndexOf('[[');
  const bang = at > 0 && lineBefore[at - 1] === '!';
  if (item.embeddable && !bang) return { from: at, insert: `![[${item.name}]]` };
  return { from: at + 2, insert: `${item.embeddable ? item.name : item.insertName}]]` };
}

export function wikilinkCompleteExtension(listFiles: () => Promise<readonly string[]>, getVaultPath: () => string | null): Extension {
  let cache: { at: number; items: CompletionItem[] } = { at: 0, items: [] };
  const plugin = ViewPlugin.define((view) => {
    const list = document.createElement('ul');
    list.className = 'wikilink-complete';
    list.hidden = true;
    document.body.append(list);
    let items: CompletionItem[] = [];
    let selected = 0;
    let generation = 0;

    const close = () => {
      list.hidden = true;
      items = [];
    };
    const render = () => {
      list.textContent = '';
      items.forEach((item, i) => {
        const row = document.createElement('li');
        row.className = i === selected ? 'is-selected' : '';
        const name = document.createElement('span');
        name.textContent = item.name;
        row.append(name);
        const folder = item.path.includes('/') ? item.path.slice(0, item.path.lastIndexOf('/')) : '';
        if (folder) {
          const dir = document.createElement('small');
          dir.textContent = folder;
          row.append(dir);
        }
        row.addEventListener('mousedown', (event) => {
          event.preventDefault();
          accept(i);
        });
        list.append(row);
      });
    };
    const accept = (i: number) => {
      const item = items[i];
      if (!item) return;
      const head = view.state.selection.main.head;
      const line = view.state.doc.lineAt(head);
      const edit = completionEdit(line.text.slice(0, head - line.from), item);
      const from = line.from + edit.from;
      view.dispatch({ changes: { from, to: head, insert: edit.insert }, selection: EditorSelection.cursor(from + edit.insert.length) });
      close();
    };
    const refresh = async (query: string) => {
      const mine = ++generation;
      const vault = getVaultPath();
      if (!vault) return close();
      if (cache.items.length === 0 || Date.now() - cache.at > 30_000) {
        try {
          cache = { at: Date.now(), items: completionItems(await listFiles(), vault) };
        } catch {
          // The old list stays.
        }
      }
      if (mine !== generation) return;
      items = filterCompletions(cache.items, query);
      selected = 0;
      if (items.length === 0) return close();
      const coords = view.coordsAtPos(view.state.selection.main.head);
      if (!coords) return close();
      list.style.left = `${coords.left}px`;
      list.style.top = `${coords.bottom + 4}px`;
      list.hidden = false;
      render();
    };
    return {
      update(update: ViewUpdate) {
        if (!update.docChanged && !update.selectionSet) return;
        const head = update.state.selection.main.head;
        const line = update.state.doc.lineAt(head);
        const query = completionQuery(line.text.slice(0, head - line.from));
        if (query === null) {
          generation++;
          close();
        } else void refresh(query);
      },
      key(key: string): boolean {
        if (list.hidden || items.length === 0) return false;
        if (key === 'ArrowDown' || key === 'ArrowUp') {
          selected = Math.max(0, Math.min(items.length - 1, selected + (key === 'ArrowDown' ? 1 : -1)));
          render();
          return true;
        }
        if (key === 'Enter' || key === 'Tab') {
          accept(selected);
          return true;
        }
        if (key === 'Escape') {
          close();
          return true;
        }
        return false;
      },
      destroy() {
        list.remove();
      },
    };
  });
  const handle = (key: string) => (view: EditorView) => view.plugin(plugin)?.key(key) ?? false;
  return [plugin, Prec.highest(keymap.of(['ArrowDown', 'ArrowUp', 'Enter', 'Tab', 'Escape'].map((key) => ({ key, run: handle(key) }))))];
}
