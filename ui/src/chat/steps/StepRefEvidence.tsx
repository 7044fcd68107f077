// The evidence of a step: one row per reference. A row is checked again each time it is opened,
// so a file edited since shows as changed the next time the user looks; what the row offers to
// open is the current file (or message), never a copy.

import { useState } from 'react';
import { useT } from '../../i18n';
import { pageStepEvidencePorts, stepRefStateKey, type StepEvidencePorts, type StepRefDetail } from './stepEvidence';
import { isChatOrdinalRef, lastSegment, type StepRef } from './stepRefs';
import './steps.css';

type Translate = ReturnType<typeof useT>;

function stateText(detail: StepRefDetail, t: Translate): string {
  if (detail.state !== 'ready') return t(stepRefStateKey(detail.state));
  const text = detail.snippet ?? detail.quote ?? '';
  return text === '' ? t(stepRefStateKey('ready')) : text;
}

// A file the step saw is worth opening as it is now whenever it is still there; a message only
// once it proved to be the one the step saw.
function canOpen(ref: StepRef, detail: StepRefDetail | null): boolean {
  if (!detail) return false;
  if (isChatOrdinalRef(ref)) return detail.state === 'ready';
  return detail.state === 'ready' || detail.state === 'changed' || detail.state === 'revision_missing';
}

export function StepRefEvidenceRow(props: { reference: StepRef; ports?: StepEvidencePorts }) {
  const t = useT();
  const { reference } = props;
  const [open, setOpen] = useState(false);
  const [detail, setDetail] = useState<StepRefDetail | null>(null);
  const ports = props.ports ?? pageStepEvidencePorts();

  const toggle = () => {
    if (open) return setOpen(false);
    setOpen(true);
    setDetail(null);
    void ports.verify(reference).then(setDetail, () => setDetail({ state: 'unavailable' }));
  };

  const blocked = detail?.state === 'blocked';
  const head = isChatOrdinalRef(reference)
    ? {
        label: reference.label ?? t('chat.step_ref_chat_ordinal', { ordinal: reference.ordinal }),
        where: t('chat.step_ref_chat_location', { ordinal: reference.ordinal }),
      }
    : { label: reference.label ?? lastSegment(reference.path), where: reference.path };

  return (
    <li className="step-ref" data-testid="step-ref" data-state={detail?.state}>
      <button type="button" className="step-ref__head" aria-expanded={open} onClick={toggle}>
        <span className="step-ref__label">{blocked ? t('chat.step_ref_blocked') : head.label}</span>
        {blocked ? null : <span className="step-ref__where">{head.where}</span>}
      </button>
      {open ? (
        <div className="step-ref__body" role="region">
          {detail === null ? (
            <p className="step-ref__loading" role="status">
              {t('chat.step_ref_loading')}
            </p>
          ) : (
            <p className={detail.state === 'ready' ? 'step-ref__snippet' : 'step-ref__state'}>{stateText(detail, t)}</p>
          )}
          {canOpen(reference, detail) ? (
            <button type="button" className="step-ref__open" onClick={() => ports.open(reference)}>
              {isChatOrdinalRef(reference) ? t('chat.step_ref_open_chat') : t('chat.step_ref_open_current')}
            </button>
          ) : null}
        </div>
      ) : null}
    </li>
  );
}

export function StepRefEvidenceList(props: { refs: readonly StepRef[] | undefined; count?: number; dropped?: number; ports?: StepEvidencePorts }) {
  const t = useT();
  const refs = props.refs ?? [];
  const dropped = props.dropped ?? 0;
  // A step that counted more than it kept says how many more; one that kept nothing says so
  // instead, unless what it had was withheld.
  const more = refs.length > 0 && typeof props.count === 'number' ? props.count - refs.length : 0;
  return (
    <div className="step-refs" data-testid="step-refs">
      {refs.length === 0 && dropped === 0 ? <p className="step-refs__none">{t('chat.step_ref_none')}</p> : null}
      {refs.length > 0 ? (
        <ul className="step-refs__list">
          {refs.map((reference, index) => (
            <StepRefEvidenceRow
              key={`${index}:${isChatOrdinalRef(reference) ? reference.ordinal : reference.path}`}
              reference={reference}
              ports={props.ports}
            />
          ))}
        </ul>
      ) : null}
      {more > 0 ? <p className="step-refs__more">{t('chat.step_ref_more', { count: more })}</p> : null}
      {dropped > 0 ? <p className="step-refs__blocked">{t('chat.step_ref_blocked')}</p> : null}
    </div>
  );
}
