// The seal of a sealed Minutes note, drawn in three sizes: the stamp of the record view (a 62 px
// box tilted 3°), the mini seal of the list (26 px, tilted −2°) and an inline badge. The English
// interface gets a round Latin seal with its word across the middle; the others a square
// vermilion chop with the characters set top to bottom, as such seals are cut.

import { useCurrentUiLocale } from '../i18n';
import { useT } from '../i18n';

export type MinutesSealSize = 'stamp' | 'mini' | 'inline';

const seal_box: Record<MinutesSealSize, number> = { stamp: 62, mini: 26, inline: 14 };
const seal_tilt: Record<MinutesSealSize, number> = { stamp: 3, mini: -2, inline: 0 };

/** The drawing itself, for a given mark and script. */
export function SealMark({ size, mark, latin }: { size: MinutesSealSize; mark: string; latin: boolean }) {
  const box = seal_box[size];
  const glyphs = Array.from(mark);
  return (
    <svg
      className={`minutes-seal minutes-seal--${size}`}
      role="img"
      aria-label={mark}
      width={box}
      height={box}
      viewBox="0 0 100 100"
      style={{ transform: `rotate(${seal_tilt[size]}deg)` }}
      data-seal={latin ? 'latin' : 'cjk'}
    >
      {latin ? (
        <>
          <circle cx="50" cy="50" r="46" fill="none" stroke="currentColor" strokeWidth="5" />
          <circle cx="50" cy="50" r="37" fill="none" stroke="currentColor" strokeWidth="1.6" strokeDasharray="3 3.2" />
          {size !== 'inline' && (
            <>
              <path d="M50 17 l3 6 h-6 z M50 83 l3 -6 h-6 z" fill="currentColor" />
              <line x1="24" y1="36" x2="76" y2="36" stroke="currentColor" strokeWidth="1.4" />
              <line x1="24" y1="64" x2="76" y2="64" stroke="currentColor" strokeWidth="1.4" />
              <text
                x="50"
                y="55.5"
                textAnchor="middle"
                fill="currentColor"
                fontFamily="Baskerville, 'Libre Baskerville', serif"
                fontWeight="700"
                fontSize={Math.min(17, 85 / Math.max(1, glyphs.length))}
                letterSpacing="1"
              >
                {mark}
              </text>
            </>
          )}
        </>
      ) : (
        <>
          <rect x="6" y="6" width="88" height="88" rx="9" fill="none" stroke="currentColor" strokeWidth="7" />
          <rect x="15" y="15" width="70" height="70" rx="4" fill="currentColor" opacity="0.12" />
          {size !== 'inline' &&
            glyphs.map((glyph, index) => {
              const step = 66 / glyphs.length;
              return (
                <text
                  key={index}
                  x="50"
                  y={17 + step * index + step * 0.8}
                  textAnchor="middle"
                  fill="currentColor"
                  fontWeight="700"
                  fontFamily="'Songti SC', 'Hiragino Mincho ProN', 'AppleMyungjo', 'Noto Serif CJK SC', serif"
                  fontSize={Math.min(46, step * 0.92)}
                >
                  {glyph}
                </text>
              );
            })}
        </>
      )}
    </svg>
  );
}

/** The seal in the interface language: the full mark, or the short one for the mini seal. */
export function MinutesSeal({ size }: { size: MinutesSealSize }) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const mark = t(size === 'mini' ? 'minutes.seal_mark_mini' : 'minutes.seal_mark_full');
  if (size === 'inline') {
    return (
      <span className="minutes-seal-badge">
        <SealMark size="inline" mark={mark} latin={locale === 'en'} />
        {mark}
      </span>
    );
  }
  return <SealMark size={size} mark={mark} latin={locale === 'en'} />;
}
