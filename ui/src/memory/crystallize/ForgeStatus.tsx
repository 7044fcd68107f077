// The forge status line. While a forge runs: its line and the crystallizer's current notice;
// once it ended: the crystallizer's last notice ("⬡ …"), which already says what happened, or
// the forge's own line when the crystallizer said nothing.

import { useForgeStatusStore } from './forgeStatusStore';

export function ForgeStatus(props: { className: string }) {
  const state = useForgeStatusStore((s) => s.state);
  const message = useForgeStatusStore((s) => s.message);
  const notice = useForgeStatusStore((s) => s.notice);
  if (state === 'idle') return null;
  const lines = state === 'processing' ? [message, notice] : [state === 'error' ? message : (notice ?? message)];
  return (
    <div className={`${props.className} ${props.className}--${state}`} role="status">
      {lines
        .filter((line): line is string => line !== null)
        .map((line) => (
          <span key={line}>{line}</span>
        ))}
    </div>
  );
}
