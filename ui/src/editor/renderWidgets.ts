// The widgets live rendering puts into the editor: checkboxes, rules, math, code and diagram
// cards, embeds and images. Each one is rebuilt from text; the text stays the source of truth.

import { EditorSelection } from '@codemirror/state';
import { EditorView, WidgetType } from '@codemirror/view';
import DOMPurify from 'dompurify';
import { diagramSettings } from '../export';
import { t } from '../i18n';
import { useAppStore } from '../shell';
import { findFileInVault, getCachedMediaUrl, resolveMediaUrl, type MediaType } from '../vault';
import { isSanctumPath } from '../memory';
import { sanitizeDiagramSvg } from './diagramSanitize';
import type { EditorTarget } from './editorCommands';
import { isInsideVault, isSafeLinkTarget } from './wikilinks';

export class CheckboxWidget extends WidgetType {
  constructor(
    readonly checked: boolean,
    readonly lineFrom: number,
  ) {
    super();
  }
  override eq(other: CheckboxWidget): boolean {
    return other.checked === this.checked && other.lineFrom === this.lineFrom;
  }
  toDOM(view: EditorView): HTMLElement {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'cm-md-checkbox';
    box.checked = this.checked;
    box.setAttribute('aria-label', this.checked ? t('editor.task_completed') : t('editor.task_incomplete'));
    box.addEventListener('mousedown', (event) => {
      event.preventDefault();
      toggleTaskAt(view, this.lineFrom);
    });
    return box;
  }
  override ignoreEvent(): boolean {
    return false;
  }
}

export function toggleTaskAt(view: EditorTarget, lineFrom: number): void {
  const line = view.state.doc.lineAt(lineFrom);
  const done = /- \[[xX]\] /.exec(line.text);
  const open = /- \[ \] /.exec(line.text);
  const match = done ?? open;
  if (!match) return;
  const from = line.from + match.index;
  view.dispatch({ changes: { from, to: from + 6, insert: done ? '- [ ] ' : '- [x] ' }, userEvent: 'input.toggle' });
}

export class HRWidget extends WidgetType {
  override eq(): boolean {
    return true;
  }
  toDOM(): HTMLElement {
    const rule = document.createElement('hr');
    rule.className = 'cm-md-hr';
    return rule;
  }
}

// The typesetter and the diagram engine are large, and evaluating either holds the page's main
// thread for a while: they load only once the frame that shows the note's text has been painted,
// so a note with a formula or a diagram reads at once and its figures follow.
let next_paint: Promise<void> | undefined;
function afterNextPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  next_paint ??= new Promise<void>((painted) =>
    requestAnimationFrame(() =>
      setTimeout(() => {
        next_paint = undefined;
        painted();
      }, 0),
    ),
  );
  return next_paint;
}

type Katex = (typeof import('katex'))['default'];

// The typesetter is the editor's largest part and most notes hold no math: it loads with the
// first formula, and from then on formulas are drawn at once.
let katex_module: Promise<Katex> | undefined;
let katex_loaded: Katex | undefined;
function loadKatex(): Promise<Katex> {
  katex_module ??= afterNextPaint()
    .then(() => import('katex'))
    .then(
      ({ default: katex }) => (katex_loaded = katex),
      (err: unknown) => {
        katex_module = undefined;
        throw err;
      },
    );
  return katex_module;
}

function typesetInto(host: HTMLElement, katex: Katex, source: string, display: boolean): void {
  try {
    host.innerHTML = DOMPurify.sanitize(katex.renderToString(source, { displayMode: display, throwOnError: false }));
  } catch {
    host.textContent = display ? `$$${source}$$` : `$${source}$`;
  }
}

export class MathWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly display: boolean,
  ) {
    super();
  }
  override eq(other: MathWidget): boolean {
    return other.source === this.source && other.display === this.display;
  }
  override get estimatedHeight(): number {
    return this.display ? this.source.split('\n').length * 24 + 20 : -1;
  }
  toDOM(): HTMLElement {
    const host = document.createElement(this.display ? 'div' : 'span');
    host.className = this.display ? 'cm-md-math-block' : 'cm-md-math-inline';
    if (katex_loaded) {
      typesetInto(host, katex_loaded, this.source, this.display);
      return host;
    }
    // Until the typesetter has come the formula reads as written; a failed load leaves it so.
    host.textContent = this.display ? `$$${this.source}$$` : `$${this.source}$`;
    loadKatex().then(
      (katex) => typesetInto(host, katex, this.source, this.display),
      (err: unknown) => console.error('[Math] typesetter failed to load:', err),
    );
    return host;
  }
}

function copyText(text: string): Promise<void> {
  return navigator.clipboard?.writeText(text) ?? Promise.reject(new Error('no clipboard'));
}

export class CodeBlockWidget extends WidgetType {
  constructor(
    readonly language: string,
    readonly code: string,
    readonly blockFrom: number,
  ) {
    super();
  }
  override eq(other: CodeBlockWidget): boolean {
    return other.language === this.language && other.code === this.code && other.blockFrom === this.blockFrom;
  }
  override get estimatedHeight(): number {
    return this.language.toLowerCase() === 'mermaid' ? 150 : this.code.split('\n').length * 20 + 50;
  }
  toDOM(view: EditorView): HTMLElement {
    const card = document.createElement('div');
    card.className = 'cm-md-code-card';
    card.addEventListener('mousedown', (event) => {
      if ((event.target as HTMLElement).closest('button, a')) return;
      event.preventDefault();
      view.dispatch({ selection: EditorSelection.cursor(this.blockFrom) });
      view.focus();
    });
    if (this.language.toLowerCase() === 'mermaid') {
      renderDiagram(card, this.code);
      return card;
    }
    const header = document.createElement('div');
    header.className = 'cm-md-code-card__header';
    const label = document.createElement('span');
    label.textContent = this.language === '' ? t('editor.code_card_plain') : this.language.toUpperCase();
    const copy = document.createElement('button');
    copy.type = 'button';
    copy.textContent = t('editor.copy');
    copy.addEventListener('click', () => {
      void copyText(this.code).then(() => {
        copy.textContent = t('editor.copied');
        setTimeout(() => (copy.textContent = t('editor.copy')), 1500);
      });
    });
    header.append(label, copy);
    const pre = document.createElement('pre');
    pre.textContent = this.code;
    card.append(header, pre);
    return card;
  }
}

function randomId(): string {
  return `mermaid-${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

function renderDiagram(card: HTMLElement, code: string): void {
  card.classList.add('cm-md-diagram');
  card.textContent = t('editor.rendering_diagram');
  const light = useAppStore.getState().resolvedTheme === 'light';
  void afterNextPaint()
    .then(() => import('mermaid'))
    .then(async ({ default: mermaid }) => {
      mermaid.initialize(diagramSettings({ theme: light ? 'default' : 'dark', htmlLabels: true }));
      const { svg } = await mermaid.render(randomId(), code);
      card.innerHTML = sanitizeDiagramSvg(svg);
    })
    .catch((err: unknown) => {
      console.error('[Mermaid] render failed:', err);
      card.textContent = '';
      const message = document.createElement('p');
      message.className = 'cm-md-diagram__error';
      message.textContent = err instanceof Error ? err.message : String(err);
      const source = document.createElement('pre');
      source.textContent = code;
      card.append(message, source);
    });
}

export interface EmbedContext {
  readonly vaultPath: string | null;
  readonly currentFilePath: string | null;
}

// Name → resolved absolute path, for the page's life: re-rendering an embed is immediate.
const resolved_embeds = new Map<string, string>();

/** The absolute path an embed or image names, only ever inside the vault. */
export async function resolveEmbedPath(name: string, context: EmbedContext): Promise<string | null> {
  const { vaultPath, currentFilePath } = context;
  if (!vaultPath) return null;
  const key = `${vaultPath}\n${name}`;
  const known = resolved_embeds.get(key);
  if (known) return known;
  let path: string | null;
  if (name.startsWith('/')) path = isInsideVault(name, vaultPath) ? name : null;
  else if (!isSafeLinkTarget(name)) path = null;
  else path = (await findFileInVault(name, vaultPath, currentFilePath ?? undefined)) ?? `${vaultPath}/${name}`;
  if (path === null || !isInsideVault(path, vaultPath)) {
    console.warn('[Embed] refused a target outside the vault:', name);
    return null;
  }
  resolved_embeds.set(key, path);
  return path;
}

function mediaElement(kind: MediaType, url: string, name: string, path = ''): HTMLElement {
  switch (kind) {
    case 'image': {
      const img = document.createElement('img');
      img.src = url;
      img.alt = name;
      img.loading = 'lazy';
      img.draggable = false;
      img.addEventListener('error', () => img.replaceWith(document.createTextNode(`⚠ ${name}`)));
      img.addEventListener('click', () => openLightbox(url, name));
      return img;
    }
    case 'audio':
    case 'video': {
      const player = document.createElement(kind);
      player.src = url;
      player.controls = true;
      player.preload = 'metadata';
      return player;
    }
    case 'pdf': {
      const host = document.createElement('div');
      host.className = 'cm-md-embed-pdf';
      void import('./pdfView').then(({ renderPdfPages }) => renderPdfPages(host, path, { maxPages: 1 }));
      return host;
    }
  }
}

function openLightbox(url: string, name: string): void {
  const overlay = document.createElement('div');
  overlay.className = 'md-lightbox';
  const img = document.createElement('img');
  img.src = url;
  img.alt = name;
  overlay.append(img);
  const close = () => {
    overlay.remove();
    window.removeEventListener('keydown', onKey);
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') close();
  };
  overlay.addEventListener('click', close);
  window.addEventListener('keydown', onKey);
  document.body.append(overlay);
}

const embed_heights: Readonly<Record<MediaType, number>> = { audio: 60, image: 200, video: 240, pdf: 400 };

export class EmbedWidget extends WidgetType {
  constructor(
    readonly name: string,
    readonly kind: MediaType,
    readonly context: EmbedContext,
  ) {
    super();
  }
  override eq(other: EmbedWidget): boolean {
    return other.name === this.name && other.kind === this.kind && other.context.currentFilePath === this.context.currentFilePath;
  }
  override get estimatedHeight(): number {
    return embed_heights[this.kind];
  }
  toDOM(): HTMLElement {
    const host = document.createElement('span');
    host.className = `cm-md-embed cm-md-embed--${this.kind}`;
    const known = resolved_embeds.get(`${this.context.vaultPath}\n${this.name}`);
    const cached = known ? getCachedMediaUrl(known) : null;
    if (cached) {
      host.append(mediaElement(this.kind, cached, this.name, known));
      return host;
    }
    host.textContent = t('editor.embed_loading', { name: this.name });
    void resolveEmbedPath(this.name, this.context).then(async (path) => {
      if (!path) return;
      const url = await resolveMediaUrl(path);
      host.textContent = '';
      host.append(url ? mediaElement(this.kind, url, this.name, path) : document.createTextNode(`⚠ ${this.name}`));
    });
    return host;
  }
}

export class StdImageWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly alt: string,
    readonly context: EmbedContext,
  ) {
    super();
  }
  override eq(other: StdImageWidget): boolean {
    return other.source === this.source && other.alt === this.alt;
  }
  toDOM(): HTMLElement {
    const host = document.createElement('span');
    host.className = 'cm-md-embed cm-md-embed--image';
    const label = this.alt || this.source;
    if (/^https?:/i.test(this.source)) {
      // A note in a private folder sends nothing off the device, not even an image request.
      const file = this.context.currentFilePath;
      if (file && isSanctumPath(file)) {
        host.textContent = t('editor.remote_image_blocked', { name: label });
        return host;
      }
      host.append(mediaElement('image', this.source, label));
      return host;
    }
    if (this.source.startsWith('data:') || this.source.startsWith('blob:')) {
      host.append(mediaElement('image', this.source, label));
      return host;
    }
    host.textContent = t('editor.embed_loading', { name: label });
    void resolveEmbedPath(decodeURI(this.source), this.context).then(async (path) => {
      if (!path) return;
      const url = await resolveMediaUrl(path);
      host.textContent = '';
      host.append(url ? mediaElement('image', url, label) : document.createTextNode(`⚠ ${label}`));
    });
    return host;
  }
}
