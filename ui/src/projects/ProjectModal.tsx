// The dialogs of the Projects views: a title, a body and a row of buttons over a dimmed page.
// Escape cancels and Enter confirms (a focused button of the dialog answers Enter itself, so
// Cancel never confirms); while the action runs the dialog cannot be dismissed.

import { useEffect, useRef, type ReactNode } from 'react';

export interface ProjectModalProps {
  readonly title: string;
  readonly busy?: boolean;
  readonly onCancel: () => void;
  readonly onConfirm?: () => void;
  readonly children: ReactNode;
}

export function ProjectModal(props: ProjectModalProps) {
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { busy, onCancel, onConfirm } = latest.current;
      if (busy) return;
      if (event.key === 'Escape') {
        event.stopPropagation();
        onCancel();
      }
      const onOwnButton = event.target instanceof HTMLButtonElement && box.current?.contains(event.target) === true;
      if (event.key === 'Enter' && onConfirm && !event.isComposing && !onOwnButton) {
        event.preventDefault();
        onConfirm();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!box.current?.contains(document.activeElement)) box.current?.focus();
    return () => before?.focus();
  }, []);
  return (
    <div className="project-modal__backdrop" onMouseDown={(event) => event.target === event.currentTarget && !props.busy && props.onCancel()}>
      <div className="project-modal" role="dialog" aria-modal="true" aria-label={props.title} tabIndex={-1} ref={box}>
        <h3>{props.title}</h3>
        {props.children}
      </div>
    </div>
  );
}
