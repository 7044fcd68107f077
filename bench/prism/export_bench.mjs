// The deck exporters measured in Debian's chromium over `quorvantis --serve`: the UI's own export
// code (bundled from ui/src by vite, calling the core through the page's bridge) on decks of 10
// and 50 slides of native and slot layouts, text only, and on the 100-slide mixed deck of the
// deck benchmarks (generated slides with charts, images in assets/; see benchDeck.mjs):
//
// 1. `exportDeckToPdf` to a file, beside `export_pdf_native` of a plain print page with the same
//    number of 16:9 pages (each a 1920 x 1080 canvas holding the slide's text in plain blocks),
//    called directly through the same bridge: the renderer's own cost for that many pages;
// 2. `exportDeckToPptx` to a file, beside bare `pptxgenjs` in Node writing the same slides' text
//    (a title and a body box per slide, wide layout) to a file.
//
// Every figure is the median of `--runs` runs; the machine's load (`uptime`) is printed before
// and after, since every figure moves with it. Not part of the test suite; see README.md.

import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { FAKE_PNG } from '../../tests/support/fake-remote/prism.mjs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mixedDeckSidecar, mixedDeckText, mixedSlideBody, mixedSlidePoints, mixedSlideTitle } from './benchDeck.mjs';
import { addBundleToVaultPage, benchPaths, describeRun, intOption, median, ms, openBench, option, ratio, repo, uiBundle, uptime } from '../ui/benchApp.mjs';

const sizes = option('slides', '10,50')
  .split(',')
  .map((value) => Number.parseInt(value, 10))
  .filter((value) => value > 0);
const runs = intOption('runs', 3);
const mixedCount = intOption('mixed', 100);

// ---- The decks ----

const native = ['default', 'image-right', 'two-column', 'title-hero', 'agenda', 'section-header'];
const slotted = ['kpi-stats_014', 'title-body_001', 'quote_089'];

const slideTitle = (n) => `Slide ${n} heading`;
const slideBody = (n) => `Body of slide ${n} with a few words to render.\n\n- first point ${n}\n- second point ${n}\n- third point ${n}`;

function deckText(count) {
  const slides = [];
  for (let n = 1; n <= count; n += 1) {
    const layout = n % 3 === 0 ? slotted[n % slotted.length] : native[n % native.length];
    slides.push(`<!-- layout: ${layout} -->\n\n# ${slideTitle(n)}\n\n${slideBody(n)}\n\n<!-- notes: Notes of slide ${n}. -->\n`);
  }
  return `---\ntype: presentation\ntitle: 'Export bench'\ntheme: obsidian\n---\n\n${slides.join('\n---\n\n')}`;
}

/** The words of each slide, for the peers: a title and the body's lines. */
const textSlides = (count) =>
  Array.from({ length: count }, (_, at) => ({
    title: slideTitle(at + 1),
    lines: slideBody(at + 1)
      .replace(/^- /gm, '')
      .split(/\n+/),
  }));
const mixedSlides = (count) =>
  Array.from({ length: count }, (_, at) => ({ title: mixedSlideTitle(at + 1), lines: [mixedSlideBody(at + 1), ...mixedSlidePoints(at + 1)] }));

/** The decks to export: the text-only sizes, then the mixed deck with its images written into the vault. */
function decksToExport(vault) {
  const decks = sizes.map((count) => ({ count, label: 'text only', text: deckText(count), sidecar: null, slides: textSlides(count) }));
  if (mixedCount > 0) {
    const assets = join(vault, 'QUORVANTIS_Prism', 'assets');
    mkdirSync(assets, { recursive: true });
    for (let n = 2; n <= mixedCount; n += 2) writeFileSync(join(assets, `img_${n}.png`), FAKE_PNG);
    const deckPath = join(vault, 'QUORVANTIS_Prism', 'Mixed.md');
    decks.push({
      count: mixedCount,
      label: 'mixed: generated slides with charts, images',
      text: mixedDeckText(mixedCount, (n) => join(assets, `img_${n}.png`), 'Mixed'),
      sidecar: mixedDeckSidecar(mixedCount, deckPath),
      slides: mixedSlides(mixedCount),
    });
  }
  return decks;
}

// ---- The bundle: the UI's exporters and print page builder, exposed to the page as `ExportBench` ----

const exportBundle = (outDir) =>
  uiBundle(outDir, 'ExportBench', [
    `export { buildDeckPrintPage, exportDeckToPdf, exportDeckToPptx, DECK_PAPER_SIZE, PDF_PAGE_MM } from '${repo}/ui/src/prism/export';`,
    `export { parsePresentation } from '${repo}/ui/src/prism/deck';`,
    `export { rebuildPresentation } from '${repo}/ui/src/prism/render';`,
    `export { buildHtmlDocument } from '${repo}/ui/src/export';`,
  ]);

// ---- The page's side ----

async function pdfInPage([text, sidecar, slides, target, peerTarget]) {
  const bench = window.ExportBench;
  const deck = () => (sidecar ? bench.rebuildPresentation(text, sidecar) : bench.parsePresentation(text));
  const invoke = async (cmd, args) => {
    const response = await fetch('/__bridge/call', {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'X-Quorvantis-Token': window.__QUORVANTIS_BRIDGE__.token,
      },
      body: JSON.stringify({ kind: 'invoke', cmd, args }),
    });
    const answer = await response.json();
    if (!answer.ok) throw new Error(`${cmd} failed: ${JSON.stringify(answer.error)}`);
  };
  let began = performance.now();
  await bench.exportDeckToPdf(deck(), 'obsidian', null, target);
  const deckMs = performance.now() - began;
  // Where the deck's time goes: the print page built in the page, apart from the core's render.
  began = performance.now();
  const deckPage = await bench.buildDeckPrintPage(deck(), 'obsidian');
  const buildMs = performance.now() - began;

  // The peer: the same page boxes, each a plain canvas with the slide's words, no theme or layout.
  const { width, height } = bench.PDF_PAGE_MM;
  const pages = slides.map(
    ({ title, lines }) =>
      `<section class="plain-page"><div class="plain-canvas"><h1>${title}</h1>${lines.map((line) => `<p>${line}</p>`).join('')}</div></section>`,
  );
  const css = `@page { margin: 0; }
.plain-page { width: ${width}mm; height: ${height}mm; overflow: hidden; position: relative; break-after: page; }
.plain-page:last-child { break-after: auto; }
.plain-canvas { position: absolute; left: 0; top: 0; width: 1920px; height: 1080px; transform: scale(${1280 / 1920}); transform-origin: 0 0; padding: 96px; font: 40px sans-serif; }`;
  began = performance.now();
  const html = bench.buildHtmlDocument({
    bodyHtml: pages.join('\n'),
    templateCss: css,
    templateId: 'plain',
    title: 'Plain',
    author: '',
    date: '',
    lang: 'en',
    pageSize: `${width}mm ${height}mm`,
    paperWMm: width,
    paperHMm: height,
    margins: { top: 0, right: 0, bottom: 0, left: 0 },
  });
  await invoke('export_pdf_native', {
    html,
    paperSize: bench.DECK_PAPER_SIZE,
    savePath: peerTarget,
  });
  return {
    deckMs,
    buildMs,
    deckPageBytes: deckPage.length,
    peerMs: performance.now() - began,
    peerPageBytes: html.length,
  };
}

async function pptxInPage([text, sidecar, target]) {
  const bench = window.ExportBench;
  const began = performance.now();
  await bench.exportDeckToPptx(sidecar ? bench.rebuildPresentation(text, sidecar) : bench.parsePresentation(text), 'obsidian', target);
  return performance.now() - began;
}

/** The peer: bare pptxgenjs in Node, the same slides' title and body text, written to a file. */
async function barePptx(slides, target) {
  const PptxGenJS = createRequire(join(repo, 'ui/package.json'))('pptxgenjs');
  const began = performance.now();
  const pptx = new PptxGenJS();
  pptx.layout = 'LAYOUT_WIDE';
  pptx.title = 'Export bench';
  for (const [at, { title, lines }] of slides.entries()) {
    const slide = pptx.addSlide();
    slide.background = { color: '0A0A0A' };
    slide.addText(title, { x: 0.7, y: 0.7, w: 11.9, h: 1.5, fontSize: 32, bold: true, color: 'FFFFFF' });
    slide.addText(lines.join('\n'), { x: 0.7, y: 2.5, w: 11.9, h: 4.3, fontSize: 16, color: 'DDDDDD', valign: 'top' });
    slide.addNotes(`Notes of slide ${at + 1}.`);
  }
  await pptx.writeFile({ fileName: target });
  return performance.now() - began;
}

// ---- The run ----

const paths = benchPaths();
describeRun(paths);
const home = mkdtempSync(join(tmpdir(), 'qv-bench-export-'));
const vault = join(home, 'vault');
const out = join(home, 'out');
mkdirSync(join(vault, 'QUORVANTIS_Prism'), { recursive: true });
mkdirSync(out);
const bundle = await exportBundle(join(home, 'bundle'));
const bench = await openBench(paths, home, vault);
const { page } = bench;
try {
  await addBundleToVaultPage(page, bundle);
  const decks = decksToExport(vault);
  console.log(`decks: ${decks.map(({ count, label }) => `${count} slides (${label})`).join(', ')}; median of ${runs} runs`);
  for (const [index, { count, label, text, sidecar, slides }] of decks.entries()) {
    const name = `${index}-${count}`;
    const pdf = { deck: [], peer: [], build: [], pages: null };
    const pptx = { deck: [], peer: [] };
    for (let run = 0; run < runs; run += 1) {
      const figures = await page.evaluate(pdfInPage, [text, sidecar, slides, join(out, `deck-${name}-${run}.pdf`), join(out, `plain-${name}-${run}.pdf`)]);
      pdf.deck.push(figures.deckMs);
      pdf.peer.push(figures.peerMs);
      pdf.build.push(figures.buildMs);
      pdf.pages = figures;
      pptx.deck.push(await page.evaluate(pptxInPage, [text, sidecar, join(out, `deck-${name}-${run}.pptx`)]));
      pptx.peer.push(await barePptx(slides, join(out, `bare-${name}-${run}.pptx`)));
    }
    const size = (name) => `${(statSync(join(out, name)).size / 1024).toFixed(0)} KiB`;
    const [pdfDeck, pdfPeer, pptxDeck, pptxPeer] = [pdf.deck, pdf.peer, pptx.deck, pptx.peer].map(median);
    console.log(`${count} slides (${label}):`);
    const kib = (chars) => `${(chars / 1024).toFixed(0)} KiB`;
    console.log(
      `  exportDeckToPdf: ${ms(pdfDeck)} (${size(`deck-${name}-0.pdf`)}; print page ${kib(pdf.pages.deckPageBytes)}, built in ${ms(median(pdf.build))})`,
    );
    console.log(
      `  export_pdf_native of a plain ${count}-page print page: ${ms(pdfPeer)} (${size(`plain-${name}-0.pdf`)}; print page ${kib(pdf.pages.peerPageBytes)})`,
    );
    console.log(`    ratio ${ratio(pdfDeck, pdfPeer)}`);
    console.log(`  exportDeckToPptx: ${ms(pptxDeck)} (${size(`deck-${name}-0.pptx`)})`);
    console.log(`  bare pptxgenjs in Node, same text: ${ms(pptxPeer)} (${size(`bare-${name}-0.pptx`)})`);
    console.log(`    ratio ${ratio(pptxDeck, pptxPeer)}`);
  }
  console.log(`uptime after: ${uptime()}`);
} finally {
  await bench.close();
  rmSync(home, { recursive: true, force: true });
}
