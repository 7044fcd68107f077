// "Now Playing": the waveform, the transport and the script beside it, the block being spoken
// highlighted and kept in view.

import { useEffect, useMemo, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { useAudioStore } from '../brief/audioStore';
import { safeVaultPath } from './history';
import { formatClock, seek, setPlaybackRate, skipSeconds, togglePlay } from './player';
import { findScript } from './scan';
import { blockAt, nextSpeed, parseScript, waveformBars, type ScriptBlock } from './scriptParse';

function useScript(vaultPath: string): ScriptBlock[] | null {
  const itemId = useAudioStore((s) => s.currentItemId);
  const item = useAudioStore((s) => s.history.find((entry) => entry.id === itemId) ?? null);
  const [blocks, setBlocks] = useState<ScriptBlock[] | null>(null);
  const filePath = item?.filePath ?? '';
  const scriptPath = item?.scriptPath ?? '';
  useEffect(() => {
    let live = true;
    setBlocks(null);
    if (!itemId || filePath === '') return;
    void findScript(vaultPath, { filePath, scriptPath }, (path) => safeVaultPath(path, 'script')).then((found) => {
      if (!live || !found) return;
      setBlocks(parseScript(found.text));
      if (found.remember) {
        const store = useAudioStore.getState();
        store.setHistory(store.history.map((entry) => (entry.id === itemId ? { ...entry, scriptPath: found.path } : entry)));
      }
    });
    return () => {
      live = false;
    };
  }, [vaultPath, itemId, filePath, scriptPath]);
  return blocks;
}

function ScriptPane(props: { blocks: ScriptBlock[] | null }) {
  const t = useT();
  const progress = useAudioStore((s) => s.progress);
  const current = props.blocks ? blockAt(props.blocks, progress / 100) : -1;
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    host.current?.querySelector('[data-current="true"]')?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [current]);
  if (!props.blocks || props.blocks.length === 0) return <p className="engine-script__none">{t('audio.no_script')}</p>;
  return (
    <div className="engine-script" ref={host} data-testid="engine-script">
      {props.blocks.map((block, index) =>
        block.kind === 'divider' ? (
          <h4 key={index} className="engine-script__divider">
            {block.label}
          </h4>
        ) : (
          <p key={index} className="engine-script__block" data-current={index === current ? 'true' : undefined}>
            {block.kind === 'speaker' && <strong>{block.speaker}: </strong>}
            {block.text}
          </p>
        ),
      )}
    </div>
  );
}

export function NowPlaying(props: { vaultPath: string }) {
  const t = useT();
  const url = useAudioStore((s) => s.currentAudioUrl);
  const title = useAudioStore((s) => s.currentTitle);
  const playing = useAudioStore((s) => s.isPlaying);
  const time = useAudioStore((s) => s.currentTime);
  const duration = useAudioStore((s) => s.currentDuration);
  const progress = useAudioStore((s) => s.progress);
  const [speed, setSpeed] = useState(1);
  const [share, setShare] = useState(0.45);
  const bars = useMemo(() => waveformBars(title), [title]);
  const blocks = useScript(props.vaultPath);
  const box = useRef<HTMLDivElement>(null);
  if (!url) return <p className="engine-empty">{t('audio.select_track')}</p>;
  const startDrag = (event: React.PointerEvent) => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect) return;
    const move = (e: PointerEvent) => setShare(Math.min(0.65, Math.max(0.3, (rect.right - e.clientX) / rect.width)));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    event.preventDefault();
  };
  return (
    <div className="engine-now" ref={box} style={{ gridTemplateColumns: `${1 - share}fr 6px ${share}fr` }} data-testid="engine-now">
      <div className="engine-now__player">
        <h3 className="engine-now__title">{title}</h3>
        <div className="engine-wave" aria-hidden="true">
          {bars.map((bar, index) => (
            <span key={index} style={{ height: `${Math.round(bar * 100)}%` }} data-played={index / bars.length < progress / 100 ? 'true' : undefined} />
          ))}
        </div>
        <input
          type="range"
          min={0}
          max={1000}
          value={Math.round(progress * 10)}
          aria-label={t('audio.seek')}
          onChange={(e) => seek(Number(e.currentTarget.value) / 1000)}
        />
        <div className="engine-now__time" data-testid="engine-time">
          {formatClock(time)} / {formatClock(duration)}
        </div>
        <div className="engine-now__controls">
          <button type="button" onClick={() => skipSeconds(-15)} aria-label={t('audio.skip_back')}>
            ⟲15
          </button>
          <button type="button" onClick={togglePlay} aria-label={playing ? t('audio.pause') : t('audio.play')}>
            {playing ? '❚❚' : '▶'}
          </button>
          <button type="button" onClick={() => skipSeconds(15)} aria-label={t('audio.skip_forward')}>
            15⟳
          </button>
          <button
            type="button"
            aria-label={t('audio.speed')}
            onClick={() => {
              const next = nextSpeed(speed);
              setSpeed(next);
              setPlaybackRate(next);
            }}
          >
            {speed}×
          </button>
        </div>
      </div>
      <div className="engine-now__handle" role="separator" aria-label={t('audio.script_resize')} onPointerDown={startDrag} />
      <ScriptPane blocks={blocks} />
    </div>
  );
}
