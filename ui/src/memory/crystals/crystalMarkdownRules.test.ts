import { describe, expect, it } from 'vitest';
import { crystalLinkKind, crystalUrlTransform, wikilinksToMarkdown } from './crystalMarkdownRules';

describe('wikilinks of crystal prose', () => {
  it.each([
    ['a plain target', 'See [[Harbour plan]].', 'See [Harbour plan](#quor-wikilink=Harbour%20plan).'],
    ['a path with .md', '[[notes/harbour.md]]', '[harbour](#quor-wikilink=notes%2Fharbour.md)'],
    ['an alias', '[[notes/harbour| the port ]]', '[the port](#quor-wikilink=notes%2Fharbour)'],
    ['an anchor', '[[Log#^p1]]', '[Log · p1](#quor-wikilink=Log%23%5Ep1)'],
    ['a bracket and a backslash in the label', '[[a|x [1 \\ y]]', '[x \\[1 \\\\ y](#quor-wikilink=a)'],
    ['no wikilink', 'plain [link](https://example.org)', 'plain [link](https://example.org)'],
  ])('%s', (_name, prose, expected) => {
    expect(wikilinksToMarkdown(prose)).toBe(expected);
  });
});

describe('which links survive', () => {
  it.each([
    ['#quor-wikilink=x', 'wikilink', '#quor-wikilink=x'],
    ['quor-cite:3', 'citation', 'quor-cite:3'],
    ['https://example.org', 'external', 'https://example.org'],
    ['MAILTO:a@b.c', 'external', 'MAILTO:a@b.c'],
    ['#section', 'anchor', '#section'],
    ['javascript:alert(1)', 'blocked', ''],
    ['file:///etc/passwd', 'blocked', ''],
    ['notes/a.md', 'blocked', ''],
  ])('%s', (href, kind, kept) => {
    expect(crystalLinkKind(href)).toBe(kind);
    expect(crystalUrlTransform(href)).toBe(kept);
  });
});
