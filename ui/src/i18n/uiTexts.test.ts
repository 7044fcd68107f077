// Keeps hard-coded texts out of the views and English copies out of the other locales. Both
// checks name what they find, so a failure says where to add a catalog key.

import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { effortFallbackOf } from '../chat';
import { searchPhrases } from '../editor';
import { catalog, loadLocale } from './catalog';
import { translatorFor } from './i18n';
import { ui_locales } from './locales';
import { findHardCodedTexts } from './textAudit';
import { catalogLeaves as leaves } from './translate';

await Promise.all(ui_locales.map(loadLocale));

const src_root = join(__dirname, '..');

/**
 * Texts that stand as written in every language: the product's name, toolkit and format names,
 * key caps, a unit, the heading-level prefix, the English word the home card shows under its
 * translated name, and the title of the quality probe's frame, which nobody sees.
 */
const allowed_view_texts = new Set(['QUORVANTIS', 'Quorvantis', 'GTK 3', 'HTML ·', 'esc', 'px', 'H', 'Module', 'HTML artifact quality probe']);

/**
 * English texts the other locales keep as they are: names of the product, its modules, models,
 * export templates and paper sizes, language names written in their own script, units, key
 * combinations and technical tags.
 */
const allowed_same_texts = new Set([
  'OK',
  'KB',
  'MB',
  'GB',
  'A4',
  'A5',
  'B5',
  'Ctrl+F',
  'HTML',
  'Markdown',
  'WebKitGTK',
  'Quorvantis',
  // the systems a capture came from
  'iOS',
  'Mac',
  'Linux',
  'Quorvant',
  '{name} — QUORVANTIS',
  'v2.0.0 — The Quorvant',
  'CFP · {profiles}',
  'PRISM',
  'PDF',
  'English',
  '简体中文',
  '繁體中文',
  '日本語',
  '한국어',
  'RADIZA DEVU',
  'Radiza Devu',
  'ZEVUR OVID',
  'ZEZUZ ODEDO',
  'VEDEV UDOZI',
  'Zevur Ovid',
  'Vovov',
  'Vovov:',
  'Varaz',
  'Vedev Udozi',
  'Zidov Ovodo',
  'Dizazed',
  'Gamma',
  'Flow',
  'Gemini Flash',
  'Grok 4.3',
  'Gemini 3.1 Pro',
  'Claude Opus 4.8',
  'Sovereign',
  'Academica',
  'Executive',
  'Legal',
  'Manuscript',
  'Technical',
  'Editorial',
]);

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return path.endsWith(join('i18n', 'locales')) ? [] : sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.(test|browsertest)\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

const none = new Set<string>();
const texts = (file: string, source: string) => findHardCodedTexts(file, source, none).map((finding) => `${finding.line}: ${finding.text}`);

describe('the hard-coded text finder', () => {
  it.each([
    ['JSX text', 'const a = <p>\n  Hello there\n</p>;', ['2: Hello there']],
    [
      'shown attributes',
      '<i aria-label="close" title={"Big"} alt={`Logo ${n}`} placeholder={x ? "Type" : t("k")} />',
      ['1: close', '1: Big', '1: Logo', '1: Type'],
    ],
    ['literals a child renders', '<p>{busy ? "Wait" : t("k")}{n > 2 ? ` · ${n}s` : "..."}{ok && "Done"}</p>', ['1: Wait', '1: s', '1: Done']],
    [
      'alerts, toasts and editor placeholders',
      'alert("No key"); window.confirm(`Quit ${n}?`); showToast(t("k")); placeholder("Start writing...");',
      ['1: No key', '1: Quit', '1: Start writing...'],
    ],
    [
      'texts of elements built by hand',
      "button.textContent = '⊟ fold'; frame.title = `Probe ${n}px`; img.setAttribute('alt', 'Logo'); el.setAttribute('class', 'Big');",
      ['1: ⊟ fold', '1: Probe', '1: px', '1: Logo'],
    ],
    [
      'native dialogs',
      "dialogService.save({ title: 'Export', filters: [{ name: 'Word', extensions: ['docx'] }] }); io.saveDialog({ title: t('k') });",
      ['1: Export', '1: Word'],
    ],
  ])('finds %s', (_name, source, expected) => {
    expect(texts('case.tsx', source)).toEqual(expected);
  });

  it.each([
    ['catalog keys and class names', '<p className="box">{t("chat.title")}</p>'],
    ['symbols and numbers only', '<p>✕ · {count} / 3 — …</p>'],
    ['attributes nobody reads', '<input type="text" role="radio" data-testid="box" value="Low" />'],
    ['literals passed to calls in a child', '<p>{format("Hello")}</p>'],
    ['data that is not shown', 'const path = "notes/Readme.md"; console.error("[Sidebar] failed");'],
  ])('leaves %s alone', (_name, source) => {
    expect(texts('case.tsx', source)).toEqual([]);
  });

  it('lets allowed texts stand', () => {
    expect(findHardCodedTexts('case.tsx', '<kbd>esc</kbd>', new Set(['esc']))).toEqual([]);
  });
});

describe('the views', () => {
  it('take every text from the catalog', () => {
    const found = sourceFiles(src_root).flatMap((file) =>
      findHardCodedTexts(relative(src_root, file), readFileSync(file, 'utf8'), allowed_view_texts).map((f) => `${f.file}:${f.line}: ${f.text}`),
    );
    expect(found).toEqual([]);
  });
});

describe('the locales', () => {
  const english = leaves(catalog.en);
  // Latin letters left once the placeholders are gone make a word someone has to translate; an
  // English text already written in another script is the system's own and stays.
  const wordy = (text: string) => /\p{Script=Latin}/u.test(text.replace(/\{[A-Za-z0-9_]+\}/g, ''));

  it.each(ui_locales.filter((locale) => locale !== 'en'))('%s translates every English text that is not a name', (locale) => {
    const own = leaves(catalog[locale]!);
    const copies = [...english].filter(([key, text]) => own.get(key) === text && wordy(text) && !allowed_same_texts.has(text));
    expect(copies.map(([key, text]) => `${key}: ${text}`)).toEqual([]);
  });

  // Words every locale has its own term for; an English one left inside a translation reads as a slip.
  const glossary = /\b(Vault|API Key|Deck)\b/;

  it.each(ui_locales.filter((locale) => locale !== 'en'))('%s uses its own terms for vault, API key and deck', (locale) => {
    const slips = [...leaves(catalog[locale]!)].filter(([, text]) => glossary.test(text));
    expect(slips.map(([key, text]) => `${key}: ${text}`)).toEqual([]);
  });
});

describe('texts that were data', () => {
  it.each([
    ['en', 'High'],
    ['ja', '高'],
    ['ko', '높음'],
  ] as const)('the effort fallback names the default effort in %s', (locale, effort) => {
    expect(effortFallbackOf('grok-4.5', 'xhigh', translatorFor(locale))).toEqual({ label: 'Grok 4.5', effort });
  });
});

describe('the editor', () => {
  // CodeMirror writes these labels itself; a phrase a package asks for that the catalog does not
  // hold shows in English in every locale, so an upgrade that adds one fails here.
  const phrasesOf = (name: string) => {
    const code = readFileSync(join(src_root, '..', 'node_modules', '@codemirror', name, 'dist', 'index.js'), 'utf8');
    return [...new Set([...code.matchAll(/phrase\((["'])(.+?)\1/g)].map((match) => match[2]!))];
  };

  it.each(['search', 'commands'])('translates every label @codemirror/%s writes', (name) => {
    const state = EditorState.create({ extensions: searchPhrases(translatorFor('ja')) });
    expect(phrasesOf(name).filter((phrase) => state.phrase(phrase) === phrase)).toEqual([]);
  });
});
