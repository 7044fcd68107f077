// A glyph button whose name is its title too, optionally a toggle (pressed and highlighted).

import type { ReactNode } from 'react';

export function IconButton(props: {
  label: string;
  onClick: () => void;
  children: ReactNode;
  pressed?: boolean;
  active?: boolean;
  disabled?: boolean;
  className?: string;
}) {
  const on = props.active ?? props.pressed ?? false;
  return (
    <button
      type="button"
      className={`prism-icon-button${on ? ' is-active' : ''}${props.className ? ` ${props.className}` : ''}`}
      title={props.label}
      aria-label={props.label}
      aria-pressed={props.pressed}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}
