// The deck exporters measured in Debian's chromium over `quorvantis --serve`: the UI's own export
// code (bundled from ui/src by vite, calling the core through the page's bridge) on decks of 10
// and 50 slides of native and slot layouts, text only:
//
// 1. `exportDeckToPdf` to a file, beside `export_pdf_native` of a plain print page with the same
//    number of 16:9 pages (each a 1920 x 1080 canvas holding the slide's text in plain blocks),
//    called directly through the same bridge: the renderer's own cost for that many pages;
// 2. `exportDeckToPptx` to a file, beside bare `pptxgenjs` in Node writing the same slides' text
//    (a title and a body box per slide, wide layout) to a file.
//
// Every figure is the median of `--runs` runs; the machine's load (`uptime`) is printed before
// and after, since every figure moves with it. Not part of the test suite; see README.md.

import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addBundleToVaultPage, benchPaths, describeRun, intOption, median, ms, openBench, option, ratio, repo, uiBundle, uptime } from '../ui/benchApp.mjs';

const sizes = option('slides', '10,50')
  .split(',')
  .map((value) => Number.parseInt(value, 10))
  .filter((value) => value > 0);
const runs = intOption('runs', 3);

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

// ---- The bundle: the UI's exporters and print page builder, exposed to the page as `ExportBench` ----

const exportBundle = (outDir) =>
  uiBundle(outDir, 'ExportBench', [
    `export { buildDeckPrintPage, exportDeckToPdf, exportDeckToPptx, DECK_PAPER_SIZE, PDF_PAGE_MM } from '${repo}/ui/src/prism/export';`,
    `export { parsePresentation } from '${repo}/ui/src/prism/deck';`,
    `export { buildHtmlDocument } from '${repo}/ui/src/export';`,
  ]);

// ---- The page's side ----

async function pdfInPage([text, target, peerTarget, count]) {
  const bench = window.ExportBench;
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
  await bench.exportDeckToPdf(bench.parsePresentation(text), 'obsidian', null, target);
  const deckMs = performance.now() - began;
  // Where the deck's time goes: the print page built in the page, apart from the core's render.
  began = performance.now();
  const deckPage = await bench.buildDeckPrintPage(bench.parsePresentation(text), 'obsidian');
  const buildMs = performance.now() - began;

  // The peer: the same page boxes, each a plain canvas with the slide's words, no theme or layout.
  const { width, height } = bench.PDF_PAGE_MM;
  const pages = Array.from(
    { length: count },
    (_, at) =>
      `<section class="plain-page"><div class="plain-canvas"><h1>Slide ${at + 1} heading</h1><p>Body of slide ${at + 1} with a few words to render.</p><ul><li>first point</li><li>second point</li><li>third point</li></ul></div></section>`,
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

async function pptxInPage([text, target]) {
  const bench = window.ExportBench;
  const began = performance.now();
  await bench.exportDeckToPptx(bench.parsePresentation(text), 'obsidian', target);
  return performance.now() - began;
}

/** The peer: bare pptxgenjs in Node, the same slides' title and body text, written to a file. */
async function barePptx(count, target) {
  const PptxGenJS = createRequire(join(repo, 'ui/package.json'))('pptxgenjs');
  const began = performance.now();
  const pptx = new PptxGenJS();
  pptx.layout = 'LAYOUT_WIDE';
  pptx.title = 'Export bench';
  for (let n = 1; n <= count; n += 1) {
    const slide = pptx.addSlide();
    slide.background = { color: '0A0A0A' };
    slide.addText(slideTitle(n), { x: 0.7, y: 0.7, w: 11.9, h: 1.5, fontSize: 32, bold: true, color: 'FFFFFF' });
    slide.addText(slideBody(n).replace(/^- /gm, ''), { x: 0.7, y: 2.5, w: 11.9, h: 4.3, fontSize: 16, color: 'DDDDDD', valign: 'top' });
    slide.addNotes(`Notes of slide ${n}.`);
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
  console.log(`decks: ${sizes.join(' and ')} slides (native and slot layouts, text only); median of ${runs} runs`);
  for (const count of sizes) {
    const text = deckText(count);
    const pdf = { deck: [], peer: [], build: [], pages: null };
    const pptx = { deck: [], peer: [] };
    for (let run = 0; run < runs; run += 1) {
      const figures = await page.evaluate(pdfInPage, [text, join(out, `deck-${count}-${run}.pdf`), join(out, `plain-${count}-${run}.pdf`), count]);
      pdf.deck.push(figures.deckMs);
      pdf.peer.push(figures.peerMs);
      pdf.build.push(figures.buildMs);
      pdf.pages = figures;
      pptx.deck.push(await page.evaluate(pptxInPage, [text, join(out, `deck-${count}-${run}.pptx`)]));
      pptx.peer.push(await barePptx(count, join(out, `bare-${count}-${run}.pptx`)));
    }
    const size = (name) => `${(statSync(join(out, name)).size / 1024).toFixed(0)} KiB`;
    const [pdfDeck, pdfPeer, pptxDeck, pptxPeer] = [pdf.deck, pdf.peer, pptx.deck, pptx.peer].map(median);
    console.log(`${count} slides:`);
    const kib = (chars) => `${(chars / 1024).toFixed(0)} KiB`;
    console.log(
      `  exportDeckToPdf: ${ms(pdfDeck)} (${size(`deck-${count}-0.pdf`)}; print page ${kib(pdf.pages.deckPageBytes)}, built in ${ms(median(pdf.build))})`,
    );
    console.log(
      `  export_pdf_native of a plain ${count}-page print page: ${ms(pdfPeer)} (${size(`plain-${count}-0.pdf`)}; print page ${kib(pdf.pages.peerPageBytes)})`,
    );
    console.log(`    ratio ${ratio(pdfDeck, pdfPeer)}`);
    console.log(`  exportDeckToPptx: ${ms(pptxDeck)} (${size(`deck-${count}-0.pptx`)})`);
    console.log(`  bare pptxgenjs in Node, same text: ${ms(pptxPeer)} (${size(`bare-${count}-0.pptx`)})`);
    console.log(`    ratio ${ratio(pptxDeck, pptxPeer)}`);
  }
  console.log(`uptime after: ${uptime()}`);
} finally {
  await bench.close();
  rmSync(home, { recursive: true, force: true });
}
