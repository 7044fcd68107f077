// Back and forward through the documents opened in this window. Drawn as strokes: the arrow
// characters of the interface fonts are a few pixels wide and nearly vanish when disabled.

import { useT } from '../i18n';
import { keyHint, useAppStore } from '../shell';

function Arrow({ pointsLeft }: { pointsLeft: boolean }) {
  return (
    <svg className="editor-history__arrow" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false">
      <path
        d={pointsLeft ? 'M13 8H3M7.5 3.5 3 8l4.5 4.5' : 'M3 8h10M8.5 3.5 13 8l-4.5 4.5'}
        fill="none"
        stroke="currentColor"
        strokeWidth="1.6"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export function HistoryButtons() {
  const t = useT();
  const canBack = useAppStore((s) => s.canGoBack());
  const canForward = useAppStore((s) => s.canGoForward());
  const store = useAppStore.getState();
  return (
    <>
      <button
        type="button"
        className="editor-history"
        disabled={!canBack}
        title={t('editor.go_back', { keys: keyHint('Mod+Alt+ArrowLeft') })}
        aria-label={t('editor.go_back', { keys: keyHint('Mod+Alt+ArrowLeft') })}
        onClick={() => store.goBack()}
      >
        <Arrow pointsLeft />
      </button>
      <button
        type="button"
        className="editor-history"
        disabled={!canForward}
        title={t('editor.go_forward', { keys: keyHint('Mod+Alt+ArrowRight') })}
        aria-label={t('editor.go_forward', { keys: keyHint('Mod+Alt+ArrowRight') })}
        onClick={() => store.goForward()}
      >
        <Arrow pointsLeft={false} />
      </button>
    </>
  );
}
