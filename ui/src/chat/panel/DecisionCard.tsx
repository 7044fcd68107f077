// The decision card: one radio button per option with its consequence, cost hint and, when it
// cannot be chosen, the reason. Nothing continues until the user picks an option; a settled
// card shows the choice and takes no other.

import { useRef, useState } from 'react';
import { useT } from '../../i18n';
import { useContinuityStore } from '../continuity';
import type { ChatMessage } from '../conversation';
import { chooseDecision, DecisionUnavailableError, readDecisionRequest, type DecisionChoicePorts } from './decisionCard';

export function DecisionCard(props: { message: ChatMessage; ports: () => DecisionChoicePorts }) {
  const t = useT();
  // A second click can come before the card renders again: the ref holds it off at once, the
  // store for every card of the same decision.
  const running = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const pending = props.message.pendingDecision;
  const request = readDecisionRequest(pending?.request);
  const applying = useContinuityStore((s) => (request ? s.choosing[request.decision_id] === true : false));
  const [picked, setPicked] = useState<string | null>(null);
  if (!pending || !request) return null;
  const chosen = (pending.selection as { option_id?: unknown } | null | undefined)?.option_id;
  const settled = typeof chosen === 'string';
  const busy = applying || picked !== null;

  async function choose(optionId: string) {
    if (running.current || busy || settled) return;
    running.current = true;
    setPicked(optionId);
    setError(null);
    try {
      await chooseDecision(props.ports(), props.message, optionId);
    } catch (failure) {
      setError(
        failure instanceof DecisionUnavailableError
          ? t('chat.decision_continuation_unavailable')
          : failure instanceof Error
            ? failure.message
            : String(failure),
      );
    } finally {
      running.current = false;
      setPicked(null);
    }
  }

  return (
    <fieldset className="chat-decision" data-testid="decision-card" disabled={settled || busy}>
      <legend className="chat-decision__kicker">{t('chat.decision_kicker')}</legend>
      <div role="radiogroup" aria-label={t('chat.decision_aria_label')}>
        {request.options.map((option) => (
          <label key={option.id} className="chat-decision__option" data-available={option.available ? 'true' : 'false'}>
            <input
              type="radio"
              name={request.decision_id}
              value={option.id}
              checked={settled ? chosen === option.id : picked === option.id}
              disabled={!option.available || settled || busy}
              onChange={() => void choose(option.id)}
            />
            <span className="chat-decision__title">{option.title}</span>
            {option.recommended ? <span className="chat-decision__recommended">{t('chat.decision_recommended')}</span> : null}
            <span className="chat-decision__consequence">{option.consequence}</span>
            {option.cost_hint ? <span className="chat-decision__cost">{option.cost_hint}</span> : null}
            {!option.available && option.unavailable_reason ? <span className="chat-decision__reason">{option.unavailable_reason}</span> : null}
          </label>
        ))}
      </div>
      {settled ? null : <p className="chat-decision__hint">{t('chat.decision_explicit_hint')}</p>}
      {error ? (
        <p className="chat-decision__error" role="alert">
          {error}
        </p>
      ) : null}
    </fieldset>
  );
}
