// Math in the DOCX as Word's own equations (OMML), so a reader can still edit it. KaTeX, the
// editor's typesetter, turns the TeX into MathML (symbols already resolved to Unicode); that
// small, regular tree maps onto the writer's equation parts. An element without a counterpart
// keeps its content in line, so nothing of the formula is lost.

import katex from 'katex';
import {
  type MathComponent,
  MathFraction,
  MathLimitLower,
  MathLimitUpper,
  MathRadical,
  MathRun,
  MathSubScript,
  MathSubSuperScript,
  MathSuperScript,
} from 'docx';
import { MathAccent, type MathAccentName, MathMatrix } from 'docx/math';

interface XmlElement {
  name: string;
  attributes: Record<string, string>;
  children: XmlNode[];
}
type XmlNode = XmlElement | string;

const entities: Readonly<Record<string, string>> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

const decode = (text: string) =>
  text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
    if (name.startsWith('#x') || name.startsWith('#X')) return String.fromCodePoint(parseInt(name.slice(2), 16));
    if (name.startsWith('#')) return String.fromCodePoint(Number(name.slice(1)));
    return entities[name] ?? whole;
  });

/** Reads the markup KaTeX writes: elements, quoted attributes, text and character references. */
export function parseKatexMarkup(markup: string): XmlElement {
  const root: XmlElement = { name: '#root', attributes: {}, children: [] };
  const stack: XmlElement[] = [root];
  const tag = /<(\/?)([A-Za-z][\w:-]*)((?:\s+[\w:-]+(?:\s*=\s*(?:"[^"]*"|'[^']*'))?)*)\s*(\/?)>|([^<]+)/g;
  for (const match of markup.matchAll(tag)) {
    const top = stack[stack.length - 1]!;
    if (match[5] !== undefined) {
      top.children.push(decode(match[5]));
      continue;
    }
    const [, closing, name = '', rawAttributes = '', selfClosing] = match;
    if (closing) {
      const at = stack.map((element) => element.name).lastIndexOf(name);
      if (at > 0) stack.length = at;
      continue;
    }
    const attributes: Record<string, string> = {};
    for (const attribute of rawAttributes.matchAll(/([\w:-]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'))?/g)) {
      attributes[attribute[1]!] = decode(attribute[2] ?? attribute[3] ?? '');
    }
    const element: XmlElement = { name, attributes, children: [] };
    top.children.push(element);
    if (!selfClosing) stack.push(element);
  }
  return root;
}

const elements = (node: XmlElement) => node.children.filter((child): child is XmlElement => typeof child !== 'string');
const textOf = (node: XmlNode): string => (typeof node === 'string' ? node : node.children.map(textOf).join(''));

// Invisible operators (function application, invisible times, separator, plus) only steer
// MathML spacing; Word would show them as boxes.
const invisible = /[\u2061-\u2064]/g;

const accent_names: Readonly<Record<string, MathAccentName>> = {
  '^': 'hat',
  ˆ: 'hat',
  ˇ: 'check',
  '~': 'tilde',
  '˜': 'tilde',
  '´': 'acute',
  '`': 'grave',
  '˙': 'dot',
  '¨': 'doubleDot',
  '˘': 'breve',
  '¯': 'bar',
  ˉ: 'bar',
  '‾': 'bar',
  '˚': 'ring',
  '→': 'rightArrow',
  '⃗': 'rightArrow',
  '←': 'leftArrow',
  '↔': 'leftRightArrow',
};

const component = (part: unknown) => part as MathComponent;

function convertAll(nodes: readonly XmlNode[]): MathComponent[] {
  return nodes.flatMap((node) => (typeof node === 'string' ? [] : convert(node)));
}

function convert(node: XmlElement): MathComponent[] {
  const kids = elements(node);
  const arg = (index: number) => (kids[index] ? convert(kids[index]) : []);
  switch (node.name) {
    case 'mi':
    case 'mn':
    case 'mo':
    case 'mtext':
    case 'ms': {
      const text = textOf(node).replace(invisible, '');
      return text === '' ? [] : [new MathRun(text)];
    }
    case 'annotation':
    case 'annotation-xml':
    case 'mphantom':
    case 'mspace':
      return [];
    case 'msup':
      return [new MathSuperScript({ children: arg(0), superScript: arg(1) })];
    case 'msub':
      return [new MathSubScript({ children: arg(0), subScript: arg(1) })];
    case 'msubsup':
      return [new MathSubSuperScript({ children: arg(0), subScript: arg(1), superScript: arg(2) })];
    case 'mfrac':
      return [new MathFraction({ numerator: arg(0), denominator: arg(1) })];
    case 'msqrt':
      return [new MathRadical({ children: convertAll(kids) })];
    case 'mroot':
      return [new MathRadical({ children: arg(0), degree: arg(1) })];
    case 'munder':
      return [new MathLimitLower({ children: arg(0), limit: arg(1) })];
    case 'mover': {
      const mark = kids[1] ? textOf(kids[1]).trim() : '';
      const accent = node.attributes.accent === 'true' ? accent_names[mark] : undefined;
      if (accent) return [component(new MathAccent({ accent, children: arg(0) }))];
      return [new MathLimitUpper({ children: arg(0), limit: arg(1) })];
    }
    case 'munderover':
      return [new MathLimitUpper({ children: [new MathLimitLower({ children: arg(0), limit: arg(1) })], limit: arg(2) })];
    case 'mtable': {
      const rows = elements(node)
        .filter((row) => row.name === 'mtr' || row.name === 'mlabeledtr')
        .map((row) => {
          const cells = elements(row).filter((cell) => cell.name === 'mtd');
          return (row.name === 'mlabeledtr' ? cells.slice(1) : cells).map((cell) => convertAll(cell.children));
        });
      return rows.length === 0 ? [] : [component(new MathMatrix({ rows }))];
    }
    default:
      // math, semantics, mrow, mstyle, mpadded, menclose and the rest: their content in line.
      return convertAll(node.children);
  }
}

/**
 * The equation parts of one TeX formula. A formula KaTeX cannot read gives its source as one
 * plain run, as the editor shows it.
 */
export function texToDocxMath(source: string, display: boolean): MathComponent[] {
  let markup: string;
  try {
    markup = katex.renderToString(source, { displayMode: display, throwOnError: true, output: 'mathml' });
  } catch {
    return [new MathRun(source)];
  }
  const math = parseKatexMarkup(markup);
  return convertAll(math.children);
}
