// The director tab: the chat with the remote director, its modifications with before and after
// previews and their undo, the quick actions, mentions of vault notes, attachments and the
// memory switch.

import { IconButton } from '../common/IconButton';
import { useEscape } from '../common/useEscape';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { compareByLocale, useT } from '../../i18n';
import type { Slide } from '../deck/types';
import { usePrismStore } from '../prismStore';
import type { DirectorMessage } from '../store/chatFiles';
import { SlideView } from '../surface/SlideView';
import { SLIDE_HEIGHT, SLIDE_WIDTH } from '../surface/themes';
import { filterMentions, insertMention, mentionQuery, quickActionPrompts, type NoteEntry } from './directorRequest';
import { attachFiles, loadMentionNotes, redoModification, submitDirector, undoModification } from './directorService';
import { useDirectorViewStore } from './directorViewStore';
import './director.css';

const agent_prefix = /^\[(\w+)\]\s?/;

// A twelfth of a slide: before and after side by side fit the director's column.
const mini_scale = 1 / 12;

function MiniSlide({ slide }: { slide: Slide | undefined }) {
  const theme = usePrismStore((s) => s.currentTheme);
  if (!slide) return <div className="prism-director__mini prism-director__mini--none">—</div>;
  return (
    <div className="prism-director__mini" style={{ width: SLIDE_WIDTH * mini_scale, height: SLIDE_HEIGHT * mini_scale }}>
      <div style={{ width: SLIDE_WIDTH, height: SLIDE_HEIGHT, transform: `scale(${mini_scale})`, transformOrigin: '0 0' }}>
        <SlideView slide={slide} themeId={theme} />
      </div>
    </div>
  );
}

function Previews({ message }: { message: DirectorMessage }) {
  const t = useT();
  const current = usePrismStore((s) => s.presentation?.slides);
  const before = Array.isArray(message.beforeSlides) ? (message.beforeSlides as Slide[]) : null;
  if (!before || !message.slidesChanged) return null;
  const after = Array.isArray(message.afterSlides) ? (message.afterSlides as Slide[]) : [];
  return (
    <div className="prism-director__previews">
      {message.slidesChanged.map((number, idx) => (
        <div key={number} className="prism-director__pair">
          <figure>
            <MiniSlide slide={before[idx]} />
            <figcaption>{t('prism.director_chat_before')}</figcaption>
          </figure>
          <figure>
            <MiniSlide slide={current?.[number - 1] ?? after[idx]} />
            <figcaption>{t('prism.director_chat_after')}</figcaption>
          </figure>
        </div>
      ))}
    </div>
  );
}

function Message({ message }: { message: DirectorMessage }) {
  const t = useT();
  const undone = useDirectorViewStore((s) => (message.id ? s.undone[message.id] !== undefined : false));
  const agent = message.role === 'assistant' ? agent_prefix.exec(message.content)?.[1] : undefined;
  const label =
    message.role === 'user'
      ? t('prism.director_chat_role_you')
      : message.role === 'system'
        ? t('prism.director_chat_role_system')
        : (agent ?? t('prism.director_chat_role_assistant_default'));
  const text = agent ? message.content.replace(agent_prefix, '') : message.content;
  const tone = message.content.includes('✅') ? ' is-success' : message.content.includes('❌') ? ' is-warning' : '';
  return (
    <li className={`prism-director__message prism-director__message--${message.role}${tone}`} data-testid="prism-director-message">
      <span className={`prism-director__role${agent ? ` is-agent-${agent}` : ''}`}>{label}</span>
      <p className="prism-director__text">{text}</p>
      {message.canUndo && (
        <>
          <Previews message={message} />
          <button type="button" className="prism-button prism-button--quiet" onClick={() => (undone ? redoModification(message) : undoModification(message))}>
            {undone ? t('prism.director_chat_redo_button') : t('prism.director_chat_undo_button')}
          </button>
        </>
      )}
    </li>
  );
}

function MentionList({ query, onChoose, onClose }: { query: string; onChoose: (note: NoteEntry) => void; onClose: () => void }) {
  const t = useT();
  const [notes, setNotes] = useState<NoteEntry[] | null>(null);
  useEffect(() => {
    let live = true;
    void loadMentionNotes(compareByLocale).then((found) => live && setNotes(found));
    return () => {
      live = false;
    };
  }, []);
  useEscape(onClose);
  const matches = useMemo(() => filterMentions(notes ?? [], query), [notes, query]);
  return (
    <div className="prism-director__mentions" role="listbox" aria-label={t('prism.director_chat_mention_header')}>
      <span className="prism-label">{matches.length > 0 ? t('prism.director_chat_mention_header') : t('prism.director_chat_mention_none')}</span>
      {matches.map((note) => (
        <button
          key={note.path}
          type="button"
          role="option"
          aria-selected={false}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => onChoose(note)}
        >
          {note.name}
        </button>
      ))}
    </div>
  );
}

function RemovableChip({ text, name, onRemove }: { text: string; name: string; onRemove: () => void }) {
  const t = useT();
  return (
    <span className="prism-chip">
      {text}
      <button type="button" aria-label={t('prism.director_chat_remove_chip', { name })} onClick={onRemove}>
        ✕
      </button>
    </span>
  );
}

export function DirectorChat() {
  const t = useT();
  const messages = usePrismStore((s) => s.directorMessages);
  const input = usePrismStore((s) => s.directorInputText);
  const processing = usePrismStore((s) => s.isAIProcessing);
  const progress = usePrismStore((s) => s.aiProgress);
  const status = usePrismStore((s) => s.aiStatusMessage);
  const notes = usePrismStore((s) => s.directorReferencedNotes);
  const files = usePrismStore((s) => s.directorAttachedFiles);
  const memory = usePrismStore((s) => s.directorCrystalEnabled);
  const deckLang = usePrismStore((s) => s.deckLang);
  const slide = usePrismStore((s) => s.presentation?.slides[s.currentSlideIndex]);
  const slideIndex = usePrismStore((s) => s.currentSlideIndex);
  const [mention, setMention] = useState<{ at: number; query: string } | null>(null);
  const closeMention = useCallback(() => setMention(null), []);
  const area = useRef<HTMLTextAreaElement>(null);
  const end = useRef<HTMLLIElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView({ block: 'end' });
  }, [messages]);

  const setInput = (text: string, caret: number) => {
    usePrismStore.getState().setDirectorInputText(text);
    setMention(mentionQuery(text, caret));
  };
  const choose = (note: NoteEntry) => {
    const already = usePrismStore.getState().directorReferencedNotes.some((known) => known.path === note.path);
    if (!already && mention) {
      usePrismStore.getState().addDirectorReferencedNote({ path: note.path, name: note.name });
      usePrismStore.getState().setDirectorInputText(insertMention(input, mention, note));
    }
    setMention(null);
    area.current?.focus();
  };
  const prompts = quickActionPrompts(deckLang, slideIndex + 1, slide?.title ?? '');
  const fill = (text: string) => {
    usePrismStore.getState().setDirectorInputText(text);
    area.current?.focus();
  };

  return (
    <div className="prism-director">
      <ul className="prism-director__messages" aria-live="polite">
        {messages.length === 0 && <li className="prism-empty">{t('prism.director_chat_empty_state')}</li>}
        {messages.map((message, idx) => (
          <Message key={message.id ?? idx} message={message} />
        ))}
        <li ref={end} aria-hidden="true" />
      </ul>
      {processing && (
        <div className="prism-director__progress" role="status">
          <div className="prism-director__bar" style={{ width: `${Math.max(5, progress)}%` }} />
          <span>{status || t('prism.director_chat_processing')}</span>
        </div>
      )}
      <div className="prism-director__quick">
        <button type="button" className="prism-chip" disabled={processing} onClick={() => fill(prompts.improve)}>
          {t('prism.director_quick_action_improve')}
        </button>
        <button type="button" className="prism-chip" disabled={processing} onClick={() => fill(prompts.translate)}>
          {t('prism.director_quick_action_translate')}
        </button>
        <button type="button" className="prism-chip" disabled={processing} onClick={() => fill(prompts.image)}>
          {t('prism.director_quick_action_add_image')}
        </button>
      </div>
      {(notes.length > 0 || files.length > 0) && (
        <div className="prism-director__chips">
          {notes.map((note) => (
            <RemovableChip
              key={note.path}
              text={`@${note.name}`}
              name={note.name}
              onRemove={() => usePrismStore.getState().removeDirectorReferencedNote(note.path)}
            />
          ))}
          {files.map((file) => (
            <RemovableChip key={file.path} text={file.name} name={file.name} onRemove={() => usePrismStore.getState().removeDirectorAttachedFile(file.path)} />
          ))}
        </div>
      )}
      <div className="prism-director__input">
        {mention && <MentionList query={mention.query} onChoose={choose} onClose={closeMention} />}
        <textarea
          ref={area}
          className="prism-textarea"
          rows={3}
          aria-label={t('prism.director_chat_input_placeholder')}
          placeholder={t('prism.director_chat_input_placeholder')}
          value={input}
          disabled={processing}
          onChange={(event) => setInput(event.target.value, event.target.selectionStart)}
          onKeyDown={(event) => {
            if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing || mention) return;
            event.preventDefault();
            void submitDirector(input);
          }}
        />
        <div className="prism-director__buttons">
          <IconButton
            label={t('prism.director_chat_button_reference_note')}
            disabled={processing}
            onClick={() => {
              const caret = area.current?.selectionStart ?? input.length;
              const spaced = caret === 0 || /\s$/.test(input.slice(0, caret)) ? '' : ' ';
              setInput(`${input.slice(0, caret)}${spaced}@${input.slice(caret)}`, caret + spaced.length + 1);
              area.current?.focus();
            }}
          >
            @
          </IconButton>
          <IconButton label={t('prism.director_chat_button_attach_file')} disabled={processing} onClick={() => void attachFiles()}>
            📎
          </IconButton>
          <button
            type="button"
            className={`prism-chip${memory ? ' is-active' : ''}`}
            aria-pressed={memory}
            onClick={() => usePrismStore.getState().setDirectorCrystalEnabled(!memory)}
          >
            {memory ? t('prism.director_chat_button_crystal_on') : t('prism.director_chat_button_crystal_off')}
          </button>
          <span className="prism-topbar__spacer" />
          <button
            type="button"
            className="prism-button prism-button--primary"
            disabled={processing || input.trim() === ''}
            onClick={() => void submitDirector(input)}
          >
            {t('prism.director_chat_button_send')}
          </button>
        </div>
      </div>
    </div>
  );
}
