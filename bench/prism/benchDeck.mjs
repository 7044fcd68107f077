// The mixed deck the deck benchmarks share: native layouts, slot layouts, every fifth slide
// generated (a version-1 render sidecar, matched by number), every tenth of those holding a chart,
// and an image in `assets/` on every other slide, as a generated deck carries them.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { FAKE_PNG } from '../../tests/support/fake-remote/prism.mjs';

const native = ['default', 'image-right', 'two-column', 'title-hero', 'image-left', 'agenda'];
const slotted = ['kpi-stats_014', 'title-body_001', 'quote_089', 'section-divider_006'];

export const mixedSlideTitle = (n) => `Slide ${n} heading`;
export const mixedSlideBody = (n) => `Body of slide ${n} with a few words to render.`;
export const mixedSlidePoints = (n) => [`first point ${n}`, `second point ${n}`];

/** The deck's Markdown; images are named by `imagePath(n)` (an absolute path or one under assets/). */
export function mixedDeckText(count, imagePath, title = 'Bench') {
  const slides = [];
  for (let n = 1; n <= count; n += 1) {
    const layout = n % 5 === 0 ? 'default' : n % 3 === 0 ? slotted[n % slotted.length] : native[n % native.length];
    const image = n % 2 === 0 ? `<!-- image: ${imagePath(n)} -->\n` : '';
    const points = mixedSlidePoints(n)
      .map((point) => `- ${point}`)
      .join('\n');
    slides.push(`<!-- layout: ${layout} -->\n${image}\n# ${mixedSlideTitle(n)}\n\n${mixedSlideBody(n)}\n\n${points}\n\n<!-- notes: Notes of slide ${n}. -->\n`);
  }
  return `---\ntype: presentation\ntitle: '${title}'\ntheme: obsidian\n---\n\n${slides.join('\n---\n\n')}`;
}

/** The render sidecar of the deck at `deckPath`: every fifth slide generated, every tenth with a chart. */
export function mixedDeckSidecar(count, deckPath) {
  const chart = JSON.stringify({
    type: 'bar',
    data: { labels: ['Q1', 'Q2', 'Q3', 'Q4'], datasets: [{ label: 'Revenue', data: [3, 5, 4, 7], backgroundColor: '--prism-color-accent' }] },
  }).replaceAll('"', '&quot;');
  const slides = {};
  for (let n = 5; n <= count; n += 5) {
    const canvas = n % 10 === 0 ? `<canvas data-prism-chart="${chart}" width="800" height="400"></canvas>` : '';
    slides[String(n)] = {
      renderPath: 'generative',
      html: `<div style="padding:var(--prism-space-96);color:var(--prism-color-heading)"><h1 data-prism-slot="title">${mixedSlideTitle(n)}</h1><p data-prism-slot="body:0">Generated ${n}</p>${canvas}</div>`,
    };
  }
  return { version: 1, deckPath, updatedAt: '', slides };
}

/** Writes `QUORVANTIS_Prism/<title>.md`, its sidecar and its images into `vault`; answers the deck's path. */
export function writeMixedDeck(vault, count, title = 'Bench') {
  const decks = join(vault, 'QUORVANTIS_Prism');
  const assets = join(decks, 'assets');
  mkdirSync(assets, { recursive: true });
  for (let n = 2; n <= count; n += 2) writeFileSync(join(assets, `img_${n}.png`), FAKE_PNG);
  const deckPath = join(decks, `${title}.md`);
  writeFileSync(
    deckPath,
    mixedDeckText(count, (n) => join(assets, `img_${n}.png`), title),
  );
  writeFileSync(`${deckPath}.render.json`, JSON.stringify(mixedDeckSidecar(count, deckPath), null, 2));
  return deckPath;
}
