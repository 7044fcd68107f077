// The ordinal rail beside the messages: a marker per message, a preview of the one pointed at,
// and opening it scrolls that message into view.

import { useLayoutEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import type { ChatMessage } from '../conversation';
import {
  adjacentQuestion,
  nearestOrdinal,
  ORDINAL_OPEN_EVENT,
  railCounter,
  railDensity,
  railEntries,
  railPosition,
  railPreviewText,
  railShown,
  type RailEntry,
} from './ordinalRail';

export function openOrdinal(ordinal: number): void {
  window.dispatchEvent(new CustomEvent(ORDINAL_OPEN_EVENT, { detail: { kind: 'chat_ordinal_current', ordinal } }));
}

export function OrdinalRail(props: { messages: readonly ChatMessage[] }) {
  const t = useT();
  const rail = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  const [pointed, setPointed] = useState<RailEntry | null>(null);
  const [nearRight, setNearRight] = useState(false);
  useLayoutEffect(() => {
    setHeight(rail.current?.clientHeight ?? 0);
  });
  if (!railShown(props.messages)) return null;
  const entries = railEntries(props.messages);
  const count = entries.length;
  const density = railDensity(height, count);
  const drawn = density === 'questions' ? entries.filter((entry) => entry.message.role === 'user') : entries;

  const point = (clientY: number, clientX: number) => {
    const box = rail.current!.getBoundingClientRect();
    const percent = box.height > 0 ? ((clientY - box.top) / box.height) * 100 : 50;
    setPointed(nearestOrdinal(entries, percent, density));
    setNearRight(clientX > box.right - 6);
  };
  const onKeyDown = (event: React.KeyboardEvent) => {
    const from = pointed?.ordinal ?? 0;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = adjacentQuestion(entries, from, event.key === 'ArrowDown' ? 1 : -1);
      if (next) setPointed(next);
    } else if ((event.key === 'Enter' || event.key === ' ') && pointed) {
      event.preventDefault();
      openOrdinal(pointed.ordinal);
    } else if (event.key === 'Escape') {
      setPointed(null);
    }
  };
  const actions = pointed?.message.narrativeActions?.length ?? 0;
  const heading = pointed
    ? nearRight && density === 'full' && actions > 0
      ? t('chat.rail_actions', { count: actions })
      : pointed.message.role === 'user'
        ? t('chat.rail_user')
        : t('chat.rail_assistant')
    : '';

  return (
    <div
      className="chat-rail"
      ref={rail}
      role="slider"
      tabIndex={0}
      aria-label={t('chat.rail_label')}
      aria-valuemin={1}
      aria-valuemax={count}
      aria-valuenow={pointed?.ordinal ?? 1}
      data-density={density}
      onPointerMove={(event) => point(event.clientY, event.clientX)}
      onPointerLeave={() => setPointed(null)}
      onClick={() => pointed && openOrdinal(pointed.ordinal)}
      onKeyDown={onKeyDown}
    >
      {drawn.map((entry) => (
        <span
          key={entry.message.id}
          className={`chat-rail__mark chat-rail__mark--${entry.message.role}`}
          style={{ top: `${railPosition(entry.ordinal, count)}%` }}
        />
      ))}
      {pointed ? (
        <div className="chat-rail__preview" style={{ top: `${railPosition(pointed.ordinal, count)}%` }}>
          <strong>
            {heading} · {railCounter(pointed.ordinal, count)}
          </strong>
          <span>{railPreviewText(pointed.message.content)}</span>
        </div>
      ) : null}
    </div>
  );
}
