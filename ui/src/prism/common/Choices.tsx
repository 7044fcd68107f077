// Two ways of choosing one of a few values: tabs (a view's sections or orderings) and chips (a
// setting's values, as a radio group).

import type { ReactNode } from 'react';

export function TabBar<V extends string>(props: { tabs: ReadonlyArray<readonly [V, string]>; value: V; onChange: (value: V) => void; className?: string }) {
  return (
    <div className={props.className ?? 'prism-tabs'} role="tablist">
      {props.tabs.map(([id, label]) => (
        <button
          key={id}
          type="button"
          role="tab"
          aria-selected={props.value === id}
          className={`prism-tab${props.value === id ? ' is-active' : ''}`}
          onClick={() => props.onChange(id)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function Chips<V extends string>(props: {
  label: string;
  options: ReadonlyArray<readonly [V, ReactNode]>;
  value: V;
  onChoose: (value: V) => void;
  chipClass?: string;
}) {
  return (
    <div className="prism-chips" role="radiogroup" aria-label={props.label}>
      {props.options.map(([id, content]) => (
        <button
          key={id}
          type="button"
          role="radio"
          aria-checked={props.value === id}
          className={`prism-chip${props.chipClass ? ` ${props.chipClass}` : ''}${props.value === id ? ' is-active' : ''}`}
          onClick={() => props.onChoose(id)}
        >
          {content}
        </button>
      ))}
    </div>
  );
}
