// A modal dialog of the Vovov views: a dimmed backdrop, the panel named by its title, closed by
// Escape, by the backdrop or by its own buttons.

import { useEffect, useRef, type ReactNode } from 'react';
import { useEscape } from './useEscape';

export function PrismDialog(props: { title: string; onClose: () => void; children: ReactNode; wide?: boolean; testId?: string }) {
  const panel = useRef<HTMLDivElement>(null);
  const { onClose } = props;
  useEscape(onClose);
  useEffect(() => {
    const first = panel.current?.querySelector<HTMLElement>('[autofocus], textarea, input, button');
    first?.focus();
  }, []);
  return (
    <div
      className="prism-dialog__backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        className={`prism-dialog${props.wide ? ' prism-dialog--wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        data-testid={props.testId}
      >
        <h2 className="prism-dialog__title">{props.title}</h2>
        {props.children}
      </div>
    </div>
  );
}
