// The confirmation card on an answer whose run waits for the user: what would change, where, and
// the lettered choices. Nothing is written until one is tapped; the card then settles at once,
// shows the choice made, and the run goes on with that decision. A card that comes up waiting is
// brought into view whole: its choices are what the user has to act on.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { MessageKey } from '../../i18n';
import { useCountFormat, useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { shellFS } from '../../shell';
import { isBlockedForCloud } from '../capabilities';
import { useChatStore, type ChatMessage } from '../conversation';
import type { CardChoice, ConfirmationCard as CardData } from '../loop';
import { cardFor, decideOnCard, settledTextKey, type RunningTurn } from '../turn';
import { createPanelTurnPorts, restoredCallPorts } from './turnWiring';
import './confirmationCard.css';

async function currentLength(relative: string): Promise<number | null> {
  const vault = useAppStore.getState().vaultPath;
  if (!vault || relative === '') return null;
  const text = await shellFS.readFile(`${vault.replace(/\/+$/, '')}/${relative}`);
  return text.length;
}

function isPrivate(relative: string): boolean {
  const vault = useAppStore.getState().vaultPath ?? '';
  return isBlockedForCloud(relative.startsWith('/') ? relative : `${vault.replace(/\/+$/, '')}/${relative}`);
}

export function ConfirmationCard(props: { message: ChatMessage; onResumed?: (turn: RunningTurn) => void }) {
  const t = useT();
  const count = useCountFormat();
  const { message } = props;
  const [card, setCard] = useState<CardData | null>(null);
  const [busy, setBusy] = useState(false);
  const section = useRef<HTMLElement | null>(null);
  const awaitingKey = message.pendingConfirm ? `${message.pendingConfirm.run_id}:${JSON.stringify(message.pendingConfirm.awaiting ?? null).length}` : '';

  useEffect(() => {
    let live = true;
    const building = cardFor(message, { currentLength, isPrivate });
    if (!building) {
      setCard(null);
      return;
    }
    void building
      .then((built) => {
        if (live) setCard(built);
      })
      .catch((error: unknown) => console.warn('[chat] confirmation card not built:', error));
    return () => {
      live = false;
    };
    // The card is rebuilt only when another confirmation awaits, not on every streamed change.
  }, [awaitingKey]);

  const waiting = card !== null && message.pendingConfirm?.settled === null;
  useLayoutEffect(() => {
    const element = section.current;
    if (!waiting || !element) return;
    const reveal = () => element.scrollIntoView?.({ block: 'nearest' });
    reveal();
    // What renders above the card after it (the answer's text laid out late, a preview that
    // loads) would push it back out of view; while it waits, it is kept in view.
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(reveal);
    observer.observe(element);
    const message = element.closest('[data-message-id]');
    if (message) observer.observe(message);
    return () => observer.disconnect();
  }, [waiting, card]);

  if (!message.pendingConfirm || !card) return null;
  const settled = message.pendingConfirm.settled;

  async function choose(choice: CardChoice) {
    if (!card || busy) return;
    setBusy(true);
    const ports = { ...createPanelTurnPorts(), restored: restoredCallPorts() };
    try {
      const current = useChatStore.getState().messages.find((entry) => entry.id === message.id) ?? message;
      const turn = await decideOnCard(ports, current, card, choice);
      if (turn) props.onResumed?.(turn);
    } catch (error) {
      console.error('[chat] confirmation decision failed:', error);
    } finally {
      setBusy(false);
    }
  }

  const target = card.target.folder === '' ? card.target.name : `${card.target.folder} / ${card.target.name}`;
  return (
    <section ref={section} className="chat-confirm" aria-label={t('chat.confirm_head')} data-testid="confirmation-card" data-kind={card.kind}>
      <header className="chat-confirm__head">{t('chat.confirm_head')}</header>
      <p className="chat-confirm__question">{t(card.question as MessageKey)}</p>
      <p className="chat-confirm__target" data-testid="confirmation-target">
        {target}
      </p>
      <ul className="chat-confirm__facts">
        {card.facts.map((fact) => (
          <li key={fact.key} className={fact.warning ? 'chat-confirm__fact chat-confirm__fact--warning' : 'chat-confirm__fact'}>
            {t(fact.key as MessageKey, typeof fact.params?.count === 'number' ? { ...fact.params, count: count(fact.params.count) } : fact.params)}
          </li>
        ))}
      </ul>
      {settled ? (
        <p className="chat-confirm__settled" role="status">
          {(() => {
            const { key, labelKey } = settledTextKey(settled);
            return t(key as MessageKey, { label: t(labelKey as MessageKey) });
          })()}
        </p>
      ) : (
        <div className="chat-confirm__options" role="group">
          {card.options.map((option) => (
            <button
              key={option.decision}
              type="button"
              className={option.risky ? 'chat-confirm__option chat-confirm__option--risky' : 'chat-confirm__option'}
              disabled={busy}
              onClick={() => void choose(option.decision)}
            >
              <span className="chat-confirm__letter">{option.letter}</span>
              <span className="chat-confirm__label">{t(option.label as MessageKey)}</span>
              <span className="chat-confirm__description">{t(option.description as MessageKey)}</span>
            </button>
          ))}
        </div>
      )}
      {settled ? null : <footer className="chat-confirm__foot">{t(card.foot as MessageKey)}</footer>}
    </section>
  );
}
