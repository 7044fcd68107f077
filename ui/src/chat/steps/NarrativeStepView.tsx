// One step inside an answer or a flow run: its label and meta line; a step that kept evidence
// opens to its rows. A failed step shows why it did not go through.

import { useState } from 'react';
import type { StepEvidencePorts } from './stepEvidence';
import type { NarrativeSemantic } from './narrativeSteps';
import { StepRefEvidenceList } from './StepRefEvidence';
import './steps.css';

export interface NarrativeStepViewProps {
  readonly label: string;
  readonly meta: string;
  readonly status: 'success' | 'error';
  readonly detail?: string;
  readonly semantic?: NarrativeSemantic;
  readonly ports?: StepEvidencePorts;
}

export function NarrativeStepView(props: NarrativeStepViewProps) {
  const [open, setOpen] = useState(false);
  const text = [props.label, props.meta].filter((part) => part !== '').join(' · ');
  if (text === '') return null;
  // Only a step with semantics has evidence to show; an older label-only step is a line.
  if (!props.semantic) {
    return (
      <p className="chat-step" data-status={props.status} title={props.detail}>
        {text}
      </p>
    );
  }
  const { semantic } = props;
  return (
    <div className="chat-step chat-step--semantic" data-status={props.status} data-kind={semantic.kind}>
      <button type="button" className="chat-step__toggle" aria-expanded={open} title={props.detail} onClick={() => setOpen((shown) => !shown)}>
        {text}
      </button>
      {open ? (
        <>
          {props.status === 'error' && props.detail ? <p className="chat-step__detail">{props.detail}</p> : null}
          <StepRefEvidenceList refs={semantic.refs} count={semantic.count} dropped={semantic.dropped} ports={props.ports} />
        </>
      ) : null}
    </div>
  );
}
