import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { AnswerMarkdown, crystalPreviewText } from './AnswerMarkdown';
import { linkifyWikiReferences } from './answerLinks';
import { bracketImageTargets, imagePolicyFor, linkActionFor } from './answerPolicy';

const manifest = new Set(['notes/a.md', 'QUORVANTIS/crystals/Crystal_x.md', 'img/p.png']);

describe('answer links', () => {
  it.each([
    { href: 'https://example.com/x', action: { kind: 'open', url: 'https://example.com/x' } },
    { href: 'http://example.com', action: { kind: 'open', url: 'http://example.com' } },
    { href: 'mailto:a@b.c', action: { kind: 'open', url: 'mailto:a@b.c' } },
    { href: 'file:///x.md', action: { kind: 'text' } },
    { href: 'javascript:alert(1)', action: { kind: 'text' } },
    { href: 'notes/a.md', action: { kind: 'vault', path: 'notes/a.md' } },
    { href: 'notes/a', action: { kind: 'vault', path: 'notes/a.md' } },
    { href: 'notes/missing.md', action: { kind: 'text' } },
    { href: '/etc/passwd', action: { kind: 'text' } },
    { href: '../notes/a.md', action: { kind: 'text' } },
    { href: 'notes/../notes/a.md', action: { kind: 'text' } },
    { href: 'notes\\a.md', action: { kind: 'text' } },
    { href: '%2E%2E/notes/a.md', action: { kind: 'text' } },
  ])('$href', ({ href, action }) => {
    expect(linkActionFor(href, manifest)).toEqual(action);
  });
});

describe('answer images', () => {
  it.each([
    { src: 'data:image/png;base64,AA==', policy: { kind: 'inline' } },
    { src: 'blob:https://x/1', policy: { kind: 'inline' } },
    { src: 'https://cdn.example.com/p.png', policy: { kind: 'click_to_load', host: 'cdn.example.com' } },
    { src: 'img/p.png', policy: { kind: 'vault', path: 'img/p.png' } },
    { src: 'x', policy: { kind: 'vault', path: 'x' } },
    { src: 'file:///p.png', policy: { kind: 'alt' } },
    { src: '../p.png', policy: { kind: 'alt' } },
  ])('$src', ({ src, policy }) => {
    expect(imagePolicyFor(src)).toEqual(policy);
  });

  it('brackets image targets with blanks and leaves others alone', () => {
    expect(bracketImageTargets('![a](my pic.png) ![b](ok.png)')).toBe('![a](<my pic.png>) ![b](ok.png)');
  });
});

describe('rendered answers', () => {
  const render = (text: string) => renderToStaticMarkup(createElement(AnswerMarkdown, { text, manifest, onLink: () => undefined }));

  it('shows raw HTML as text and never renders it', () => {
    const html = render('Look: <img src=x onerror=alert(1)> and <script>alert(2)</script>');
    expect(html).not.toMatch(/<img|<script/i);
    expect(html).toContain('&lt;script&gt;alert(2)&lt;/script&gt;');
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
  });

  it.each([
    { text: '[Director] the scene', system: true },
    { text: '─ divider note', system: true },
    { text: 'Plain [System] words', system: false },
  ])('$text is a system line: $system', ({ text, system }) => {
    expect(render(text).includes('class="chat-answer__system-line"')).toBe(system);
  });

  it('keeps a remote image behind its placeholder with alt text and host', () => {
    const html = render('![chart](https://cdn.example.com/c.png)');
    expect(html).not.toContain('<img');
    expect(html).toContain('chart');
    expect(html).toContain('cdn.example.com');
    expect(html).toContain('Show image');
  });

  it('renders inline data images, tables, and file links as inert text', () => {
    const html = render('![d](data:image/png;base64,AA==)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n[x](file:///x.md)');
    expect(html).toContain('src="data:image/png;base64,AA=="');
    expect(html).toContain('<table>');
    expect(html).not.toContain('file://');
    expect(html).toContain('<span class="chat-answer__inert-link">x</span>');
  });
});

describe('wiki and crystal links', () => {
  const files = ['QUORVANTIS/crystals/Crystal_x.md', 'QUORVANTIS/crystals/Crystal_y', 'notes/Plan.md', 'notes/a b.md', 'deep/Crystal_zeta notes.md'];

  it.each([
    { text: '[[Crystal_x]]', out: '[⬡ Crystal_x](<QUORVANTIS/crystals/Crystal_x.md>)' },
    { text: '[[Crystal_x#part|the x]]', out: '[⬡ the x](<QUORVANTIS/crystals/Crystal_x.md>)' },
    { text: '[Crystal: Crystal_y]', out: '[⬡ Crystal_y](<QUORVANTIS/crystals/Crystal_y>)' },
    { text: '[[Crystal_zeta]]', out: '[⬡ Crystal_zeta](<deep/Crystal_zeta notes.md>)' },
    { text: '[[Crystal_none]]', out: '⬡ Crystal_none' },
    { text: '[[Plan]] and [[notes/a b]]', out: '[◦ Plan](<notes/Plan.md>) and [◦ notes/a b](<notes/a b.md>)' },
    { text: '[[../notes/Plan]]', out: '◦ ../notes/Plan' },
    { text: '[[/etc/passwd]]', out: '◦ /etc/passwd' },
    { text: '[[file:///notes/Plan]]', out: '◦ file:///notes/Plan' },
    { text: '[[Crystal_x\\..\\y]]', out: '⬡ Crystal_x\\\\..\\\\y' },
    { text: '`[[Plan]]` and\n```\n[[Plan]]\n```', out: '`[[Plan]]` and\n```\n[[Plan]]\n```' },
    { text: '[Crystal: x](https://e.com)', out: '[Crystal: x](https://e.com)' },
  ])('$text', ({ text, out }) => {
    expect(linkifyWikiReferences(text, files)).toBe(out);
  });

  it('a resolved link opens the vault file; an unresolved one renders as plain text', () => {
    const opened: unknown[] = [];
    const html = renderToStaticMarkup(
      createElement(AnswerMarkdown, {
        text: linkifyWikiReferences('[[Crystal_x]] [[Crystal_none]]', files),
        manifest: new Set(files),
        onLink: (action) => opened.push(action),
      }),
    );
    expect(html).toContain('<a href="#">⬡ Crystal_x</a>');
    expect(html).toContain('⬡ Crystal_none');
    expect(linkActionFor('QUORVANTIS/crystals/Crystal_x.md', new Set(files))).toEqual({ kind: 'vault', path: 'QUORVANTIS/crystals/Crystal_x.md' });
  });
});

describe('crystal previews', () => {
  it.each([
    { raw: '---\ntitle: x\n---\nBody text\n', preview: 'Body text' },
    { raw: '\uFEFF---\r\ntags: [a]\r\n---\r\n\r\nCRLF body', preview: 'CRLF body' },
    { raw: 'No front matter', preview: 'No front matter' },
    { raw: '---\nnot closed\nbody', preview: '---\nnot closed\nbody' },
    { raw: `---\na: 1\n---\n${'晶'.repeat(601)}`, preview: `${'晶'.repeat(600)}…` },
    { raw: `${'a'.repeat(600)}`, preview: 'a'.repeat(600) },
  ])('$raw.length characters', ({ raw, preview }) => {
    expect(crystalPreviewText(raw)).toBe(preview);
  });
});
