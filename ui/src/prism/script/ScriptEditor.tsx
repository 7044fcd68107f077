// "The Script": the deck text in its code editor, with the floating toolbar over a selection,
// the bottom toolbar and its menus, and the image-settings popover.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { IconButton } from '../common/IconButton';
import { useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { chooseDeckImage, IMAGE_EXTENSIONS_WITH_SVG } from '../common/imageDialog';
import { useDismiss } from '../common/useDismiss';
import { usePrismStore } from '../prismStore';
import { ImageSettingsPopover } from './ImageSettingsPopover';
import { createScriptController, type ScriptController } from './scriptController';
import {
  codeBlock,
  cycleHeading,
  inlineCode,
  insertImageDirective,
  insertSlideBreak,
  insertSpeakerNotes,
  insertTable,
  setHeading,
  tableCommand,
  toggleBlockquote,
  toggleBold,
  toggleBulletList,
  toggleItalic,
  toggleNumberedList,
  toggleStrike,
  type ScriptTarget,
} from './scriptCommands';
import type { ImageSettingsRequest } from './scriptDecorations';
import { useScriptUiStore } from './scriptUiStore';
import './script.css';

type Run = (command: (view: ScriptTarget) => boolean) => void;

async function insertImage(view: ScriptTarget & { focus(): void }): Promise<void> {
  try {
    const reference = await chooseDeckImage(IMAGE_EXTENSIONS_WITH_SVG);
    if (reference) insertImageDirective(view, reference);
    view.focus();
  } catch (err) {
    console.error('[Vovov] inserting the image failed:', err);
  }
}

function FloatingToolbar({ run }: { run: Run }) {
  const t = useT();
  const floating = useScriptUiStore((s) => s.floating);
  if (!floating) return null;
  const press = (command: (view: ScriptTarget) => boolean) => (event: React.MouseEvent) => {
    event.preventDefault();
    run(command);
  };
  return (
    <div className="prism-script-float" role="toolbar" aria-label={t('prism.script_editor_floating_label')} style={{ left: floating.x, top: floating.y }}>
      <button type="button" onMouseDown={press(toggleBold)} title={t('prism.script_menu_bold')}>
        <strong>{t('prism.script_toolbar_bold_glyph')}</strong>
      </button>
      <button type="button" onMouseDown={press(toggleItalic)} title={t('prism.script_menu_italic')}>
        <em>{t('prism.script_toolbar_italic_glyph')}</em>
      </button>
      <button type="button" onMouseDown={press(cycleHeading)} title={t('prism.script_menu_heading')}>
        H
      </button>
      <button type="button" onMouseDown={press(toggleBulletList)}>
        {t('prism.script_editor_floating_list')}
      </button>
      <button type="button" onMouseDown={press(wrapLink)}>
        {t('prism.script_editor_floating_link')}
      </button>
    </div>
  );
}

/** Wraps the selection in "[" and "](url)". */
function wrapLink(view: ScriptTarget): boolean {
  const { from, to } = view.state.selection.main;
  const text = view.state.sliceDoc(from, to);
  view.dispatch({ changes: { from, to, insert: `[${text}](url)` }, userEvent: 'input.format' });
  return true;
}

function Menu({
  label,
  title,
  children,
  open,
  onToggle,
}: {
  label: ReactNode;
  title: string;
  children: ReactNode;
  open: boolean;
  onToggle: (open: boolean) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => onToggle(false), [onToggle]);
  useDismiss(ref, open, close);
  return (
    <div className="prism-script-menu" ref={ref}>
      <button
        type="button"
        className={`prism-icon-button${open ? ' is-active' : ''}`}
        title={title}
        aria-label={title}
        aria-expanded={open}
        onClick={() => onToggle(!open)}
      >
        {label}
      </button>
      {open && (
        <div className="prism-menu prism-menu--up" role="menu" onClick={close}>
          {children}
        </div>
      )}
    </div>
  );
}

function MenuItem({ label, shortcut, onRun }: { label: string; shortcut?: string; onRun: () => void }) {
  return (
    <button type="button" role="menuitem" onMouseDown={(event) => event.preventDefault()} onClick={onRun}>
      <span>{label}</span>
      {shortcut && <kbd>{shortcut}</kbd>}
    </button>
  );
}

function BottomToolbar({ run, controller }: { run: Run; controller: ScriptController | null }) {
  const t = useT();
  const [menu, setMenu] = useState<'heading' | 'format' | null>(null);
  const focusMode = useScriptUiStore((s) => s.focusMode);
  const showMedia = usePrismStore((s) => s.showMediaPanel);
  const toggle = (which: 'heading' | 'format') => (open: boolean) => setMenu(open ? which : null);
  const image = () => controller && void insertImage(controller.view);
  return (
    <div className="prism-script-toolbar" role="toolbar" aria-label={t('prism.script_toolbar_label')}>
      <IconButton label={t('prism.script_menu_bold')} onClick={() => run(toggleBold)}>
        <strong>{t('prism.script_toolbar_bold_glyph')}</strong>
      </IconButton>
      <IconButton label={t('prism.script_menu_italic')} onClick={() => run(toggleItalic)}>
        <em>{t('prism.script_toolbar_italic_glyph')}</em>
      </IconButton>
      <Menu label="H" title={t('prism.script_toolbar_heading_menu')} open={menu === 'heading'} onToggle={toggle('heading')}>
        <MenuItem label={t('prism.script_toolbar_heading_title_lvl')} onRun={() => run((view) => setHeading(view, 1))} />
        <MenuItem label={t('prism.script_toolbar_heading_subtitle_lvl')} onRun={() => run((view) => setHeading(view, 2))} />
        <MenuItem label={t('prism.script_toolbar_heading_h3_lvl')} onRun={() => run((view) => setHeading(view, 3))} />
      </Menu>
      <IconButton label={t('prism.script_toolbar_media')} pressed={showMedia} onClick={() => usePrismStore.getState().setShowMediaPanel(!showMedia)}>
        ▣
      </IconButton>
      <IconButton label={t('prism.script_menu_insert_table')} onClick={() => run(insertTable)}>
        ▦
      </IconButton>
      <IconButton label={t('prism.script_menu_slide_break')} onClick={() => run(insertSlideBreak)}>
        ―
      </IconButton>
      <Menu label="⋯" title={t('prism.script_toolbar_more_formatting_title')} open={menu === 'format'} onToggle={toggle('format')}>
        <span className="prism-menu__group">{t('prism.script_menu_group_text')}</span>
        <MenuItem label={t('prism.script_toolbar_heading_title_lvl')} shortcut="⌘1" onRun={() => run((view) => setHeading(view, 1))} />
        <MenuItem label={t('prism.script_toolbar_heading_subtitle_lvl')} shortcut="⌘2" onRun={() => run((view) => setHeading(view, 2))} />
        <MenuItem label={t('prism.script_toolbar_heading_h3_lvl')} shortcut="⌘3" onRun={() => run((view) => setHeading(view, 3))} />
        <MenuItem label={t('prism.script_menu_bold')} shortcut="⌘B" onRun={() => run(toggleBold)} />
        <MenuItem label={t('prism.script_menu_italic')} shortcut="⌘I" onRun={() => run(toggleItalic)} />
        <MenuItem label={t('prism.script_menu_strikethrough')} onRun={() => run(toggleStrike)} />
        <MenuItem label={t('prism.script_menu_blockquote')} onRun={() => run(toggleBlockquote)} />
        <MenuItem label={t('prism.script_menu_bullet_list')} onRun={() => run(toggleBulletList)} />
        <MenuItem label={t('prism.script_menu_numbered_list')} onRun={() => run(toggleNumberedList)} />
        <span className="prism-menu__group">{t('prism.script_menu_group_slide')}</span>
        <MenuItem label={t('prism.script_menu_slide_break')} shortcut="⌘↵" onRun={() => run(insertSlideBreak)} />
        <MenuItem label={t('prism.script_menu_speaker_notes')} onRun={() => run(insertSpeakerNotes)} />
        <span className="prism-menu__group">{t('prism.script_menu_group_media')}</span>
        <MenuItem label={t('prism.script_menu_insert_image')} onRun={image} />
        <MenuItem label={t('prism.script_menu_insert_table')} onRun={() => run(insertTable)} />
        <span className="prism-menu__group">{t('prism.script_menu_group_table')}</span>
        <MenuItem label={t('prism.script_menu_table_add_row')} onRun={() => run((view) => tableCommand(view, 'add-row'))} />
        <MenuItem label={t('prism.script_menu_table_remove_row')} onRun={() => run((view) => tableCommand(view, 'remove-row'))} />
        <MenuItem label={t('prism.script_menu_table_add_column')} onRun={() => run((view) => tableCommand(view, 'add-column'))} />
        <MenuItem label={t('prism.script_menu_table_remove_column')} onRun={() => run((view) => tableCommand(view, 'remove-column'))} />
        <MenuItem label={t('prism.script_menu_table_format')} onRun={() => run((view) => tableCommand(view, 'format'))} />
        <span className="prism-menu__group">{t('prism.script_menu_group_code')}</span>
        <MenuItem label={t('prism.script_menu_code_inline')} onRun={() => run(inlineCode)} />
        <MenuItem label={t('prism.script_menu_code_block')} onRun={() => run(codeBlock)} />
      </Menu>
      <span className="prism-script-toolbar__spacer" />
      <IconButton
        label={t('prism.script_toolbar_focus_mode')}
        pressed={focusMode}
        onClick={() => {
          useScriptUiStore.getState().setFocusMode(!focusMode);
          controller?.setFocusMode(!focusMode);
        }}
      >
        ◎
      </IconButton>
    </div>
  );
}

export function ScriptEditor() {
  const t = useT();
  const host = useRef<HTMLDivElement>(null);
  const [controller, setController] = useState<ScriptController | null>(null);
  const dark = useAppStore((s) => s.resolvedTheme !== 'light');
  const popover = useScriptUiStore((s) => s.popover);

  useEffect(() => {
    if (!host.current) return;
    const created = createScriptController(host.current, { dark: useAppStore.getState().resolvedTheme !== 'light', t });
    created.setFocusMode(useScriptUiStore.getState().focusMode);
    setController(created);
    return () => created.destroy();
    // The editor is built once; the locale's labels are read when it is built.
  }, []);
  useEffect(() => {
    controller?.setDark(dark);
  }, [controller, dark]);
  useEffect(() => {
    const onSettings = (event: Event) => useScriptUiStore.getState().openPopover((event as CustomEvent<ImageSettingsRequest>).detail);
    window.addEventListener('prism:image-settings', onSettings);
    return () => window.removeEventListener('prism:image-settings', onSettings);
  }, []);

  const run: Run = (command) => {
    if (!controller) return;
    command(controller.view);
    controller.view.focus();
  };

  return (
    <section className={`prism-script${dark ? ' is-dark' : ' is-light'}`} aria-label={t('prism.script_editor_title')}>
      <header className="prism-column-header">{t('prism.script_editor_title')}</header>
      <div className="prism-script__host" ref={host} data-testid="prism-script" />
      <FloatingToolbar run={run} />
      <BottomToolbar run={run} controller={controller} />
      {popover && controller && <ImageSettingsPopover request={popover} view={controller.view} />}
    </section>
  );
}
