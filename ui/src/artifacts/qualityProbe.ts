// The measuring script that runs inside a quality probe frame. It is written as a function so
// the compiler checks it, and injected as its source text: it must not reference anything
// outside itself.

export interface ProbeArgs {
  readonly token: string;
  readonly width: number;
  readonly theme: 'light' | 'dark';
  readonly settleMs: number;
}

export function qualityProbe(args: ProbeArgs): void {
  const post = (message: object) => window.parent.postMessage({ type: 'quorvantis:html-quality-observation', observation: message }, '*');
  const round = (n: number) => Math.round(n * 100) / 100;
  const push = (list: string[], item: string) => {
    if (list.length < 12 && !list.includes(item)) list.push(item);
  };
  const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)));

  function forceTheme(): void {
    document.documentElement.dataset.quorvantisQualityTheme = args.theme;
    document.documentElement.style.colorScheme = args.theme;
    const scheme = /prefers-color-scheme/;
    const readable = (sheet: CSSStyleSheet | null): CSSRuleList | null => {
      try {
        return sheet?.cssRules ?? null;
      } catch {
        return null;
      }
    };
    // Copies the rules with colour-scheme conditions settled for the forced theme. Imported
    // sheets are spliced in where they can be read (their own conditions become a media
    // block); an unreadable one stays an import, first in the copy as imports must be.
    const copyRules = (rules: CSSRuleList, imports: string[], body: string[]): void => {
      for (const rule of Array.from(rules)) {
        if (rule instanceof CSSImportRule) {
          const condition = rule.media.mediaText;
          if (scheme.test(condition) && !condition.includes(args.theme)) continue;
          const inner = readable(rule.styleSheet);
          const kept = scheme.test(condition) ? '' : condition;
          if (!inner) {
            imports.push(`@import url(${JSON.stringify(rule.styleSheet?.href ?? rule.href)})${kept ? ` ${kept}` : ''};`);
            continue;
          }
          const spliced: string[] = [];
          copyRules(inner, imports, spliced);
          body.push(kept ? `@media ${kept} {\n${spliced.join('\n')}\n}` : spliced.join('\n'));
        } else if (rule instanceof CSSMediaRule && scheme.test(rule.conditionText)) {
          if (rule.conditionText.includes(args.theme)) copyRules(rule.cssRules, imports, body);
        } else if (rule instanceof CSSMediaRule || rule instanceof CSSSupportsRule) {
          const inner: string[] = [];
          copyRules(rule.cssRules, imports, inner);
          body.push(`@${rule instanceof CSSMediaRule ? 'media' : 'supports'} ${rule.conditionText} {\n${inner.join('\n')}\n}`);
        } else body.push(rule.cssText);
      }
    };
    for (const sheet of Array.from(document.styleSheets)) {
      const rules = readable(sheet);
      if (!rules) continue;
      const imports: string[] = [];
      const body: string[] = [];
      copyRules(rules, imports, body);
      const style = document.createElement('style');
      style.textContent = [...imports, ...body].join('\n');
      document.head.append(style);
      sheet.disabled = true;
    }
  }

  function hidden(element: Element | null): boolean {
    for (let e = element; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === 'none' || cs.visibility === 'hidden' || cs.opacity === '0') return true;
      if (e.getAttribute('aria-hidden') === 'true' || e.hasAttribute('hidden')) return true;
    }
    return false;
  }

  function scale(element: Element): number {
    if (element instanceof SVGGraphicsElement) {
      const m = element.getScreenCTM();
      return m ? Math.sqrt(Math.abs(m.a * m.d - m.b * m.c)) : 1;
    }
    let factor = 1;
    for (let e: Element | null = element; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.transform && cs.transform !== 'none') {
        const m = new DOMMatrix(cs.transform);
        factor *= Math.sqrt(Math.abs(m.a * m.d - m.b * m.c));
      }
      const zoom = parseFloat((cs as unknown as { zoom?: string }).zoom ?? '1');
      if (zoom > 0) factor *= zoom;
    }
    return factor;
  }

  function label(element: Element, text: string): string {
    const name = element.id ? `#${element.id}` : element.tagName.toLowerCase();
    return `${name} “${text.replace(/\s+/g, ' ').trim().slice(0, 42)}”`;
  }

  function parseColor(value: string): [number, number, number, number] | null {
    const m = /rgba?\(([^)]+)\)/.exec(value);
    if (!m) return null;
    const parts = (m[1] ?? '')
      .split(/[\s,/]+/)
      .filter(Boolean)
      .map(parseFloat);
    if (parts.length < 3 || parts.some((p) => Number.isNaN(p))) return null;
    return [parts[0] ?? 0, parts[1] ?? 0, parts[2] ?? 0, parts[3] ?? 1];
  }

  function luminance([r, g, b]: [number, number, number, number]): number {
    const lin = (c: number) => {
      const s = c / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  }

  function over(top: [number, number, number, number], bottom: [number, number, number, number]): [number, number, number, number] {
    const a = top[3];
    return [top[0] * a + bottom[0] * (1 - a), top[1] * a + bottom[1] * (1 - a), top[2] * a + bottom[2] * (1 - a), 1];
  }

  async function observe(): Promise<object> {
    forceTheme();
    await Promise.race([document.fonts?.ready ?? Promise.resolve(), wait(args.settleMs)]);
    await frame();
    await frame();
    await wait(args.settleMs);

    const narrow = args.width <= 480;
    const hard: string[] = [];
    const comfort: string[] = [];
    const collisions: string[] = [];
    const clipped: string[] = [];
    const contrast: string[] = [];
    const unknown: string[] = [];
    const touch: string[] = [];
    const sameOrigin: string[] = [];
    const rects: { r: DOMRect; e: Element; l: string }[] = [];
    let textCount = 0;
    let minText = Infinity;

    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? '';
      const element = node.parentElement;
      if (!element || text.trim() === '' || element.closest('script, style, noscript, template') || hidden(element)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const boxes = Array.from(range.getClientRects()).filter((r) => r.width > 0.5 && r.height > 0.5);
      if (boxes.length === 0) continue;
      textCount++;
      const cs = getComputedStyle(element);
      const size = parseFloat(cs.fontSize) * scale(element);
      minText = Math.min(minText, size);
      const l = label(element, text);
      const hardLimit = narrow ? 11 : 10;
      if (size < hardLimit - 0.01) push(hard, `${l}: ${round(size)}px < ${hardLimit}px`);
      let comfortLimit = 0;
      if (element.closest('button, a, input, select, textarea, label, [role="button"], [role="link"]')) comfortLimit = narrow ? 15 : 14;
      else if (text.trim().length >= 32 && element.closest('p, li, blockquote, article, main')) comfortLimit = narrow ? 16 : 15;
      if (comfortLimit > 0 && size < comfortLimit - 0.01) push(comfort, `${l}: ${round(size)}px < ${comfortLimit}px comfort line`);
      for (const r of boxes) rects.push({ r, e: element, l });

      for (const r of boxes) {
        if (r.left < -1 || r.right > args.width + 1) {
          push(clipped, `${l} leaves viewport`);
          break;
        }
        for (let a: Element | null = element; a && a !== document.body; a = a.parentElement) {
          const acs = getComputedStyle(a);
          const box = a.getBoundingClientRect();
          const clipX = /hidden|clip/.test(acs.overflowX) && (r.left < box.left - 1 || r.right > box.right + 1);
          const clipY = /hidden|clip/.test(acs.overflowY) && (r.top < box.top - 1 || r.bottom > box.bottom + 1);
          if (clipX || clipY) {
            push(clipped, `${l} clipped by ${a.tagName.toLowerCase()}${a.id ? `#${a.id}` : ''}`);
            break;
          }
        }
      }

      let alpha = 1;
      let complex = false;
      let background: [number, number, number, number] = [255, 255, 255, 1];
      const layers: [number, number, number, number][] = [];
      for (let a: Element | null = element; a; a = a.parentElement) {
        const acs = getComputedStyle(a);
        alpha *= parseFloat(acs.opacity) || 0;
        if (acs.backgroundImage && acs.backgroundImage !== 'none') complex = true;
        const bg = parseColor(acs.backgroundColor);
        if (!bg) complex = true;
        else if (bg[3] > 0.05) layers.push(bg);
      }
      for (const layer of layers.reverse()) background = over(layer, background);
      const isSvg = element instanceof SVGElement;
      const colour = parseColor(isSvg ? cs.fill : cs.color);
      if (isSvg && cs.fill === 'none') complex = true;
      if (!colour || complex) push(unknown, `${l}: complex paint requires review`);
      else {
        const fg = over([colour[0], colour[1], colour[2], colour[3] * alpha * (isSvg ? parseFloat(cs.fillOpacity) || 1 : 1)], background);
        const [hi, lo] = [luminance(fg), luminance(background)].sort((x, y) => y - x) as [number, number];
        const ratio = (hi + 0.05) / (lo + 0.05);
        const weight = parseInt(cs.fontWeight, 10) || 400;
        const required = size >= 24 || (size >= 18.66 && weight >= 700) ? 3 : 4.5;
        if (ratio < required - 0.01) push(contrast, `${l}: ${round(ratio)}:1 < ${required}:1`);
      }
    }

    rects.sort((a, b) => a.r.left - b.r.left);
    outer: for (let i = 0; i < rects.length; i++) {
      const a = rects[i];
      if (!a) continue;
      for (let j = i + 1; j < rects.length; j++) {
        const b = rects[j];
        if (!b) continue;
        if (b.r.left >= a.r.right - 1) break;
        if (a.e === b.e || a.e.contains(b.e) || b.e.contains(a.e)) continue;
        const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (w > 1 && h > 1) {
          push(collisions, `${a.l} × ${b.l}`);
          if (collisions.length >= 12) break outer;
        }
      }
    }

    if (narrow) {
      for (const target of Array.from(document.querySelectorAll('button, a[href], input, select, textarea, [role="button"], [role="link"]'))) {
        if (hidden(target)) continue;
        const box = target.getBoundingClientRect();
        if (box.width > 0 && box.height > 0 && (box.width < 44 || box.height < 44)) {
          push(touch, `${target.id ? `#${target.id}` : target.tagName.toLowerCase()}: ${round(box.width)}×${round(box.height)}px < 44×44px`);
        }
      }
    }
    for (const f of Array.from(document.querySelectorAll('iframe'))) {
      if (/\ballow-same-origin\b/.test(f.getAttribute('sandbox') ?? '')) push(sameOrigin, `${f.id ? `#${f.id}` : 'iframe'} contains allow-same-origin`);
    }
    const overflow = Math.max(document.documentElement.scrollWidth, document.body.scrollWidth) - args.width;
    const errors = ((window as unknown as { __quorvantisHtmlQualityErrors?: string[] }).__quorvantisHtmlQualityErrors ?? []).slice(0, 12);
    return {
      token: args.token,
      width: args.width,
      theme: args.theme,
      textCount,
      minTextPx: textCount === 0 ? 0 : round(minText),
      hardTextFailures: hard,
      comfortTextFailures: comfort,
      collisions,
      clipped,
      horizontalOverflowPx: round(Math.max(0, overflow)),
      contrastFailures: contrast,
      contrastUnknown: unknown,
      consoleErrors: [...new Set(errors)],
      touchTargetFailures: touch,
      sameOriginSandboxes: sameOrigin,
    };
  }

  const start = () =>
    observe().then(post, (err: unknown) =>
      post({ token: args.token, width: args.width, theme: args.theme, error: String(err instanceof Error ? err.message : err) }),
    );
  if (document.readyState === 'complete') void start();
  else window.addEventListener('load', () => void start());
}

export function errorCaptureScript(): string {
  return `(function(){var list=[];Object.defineProperty(window,'__quorvantisHtmlQualityErrors',{value:list,writable:false,configurable:false,enumerable:false});
window.addEventListener('error',function(e){list.push(String((e&&e.message)||'page error').slice(0,240));});
window.addEventListener('unhandledrejection',function(e){var r=e&&e.reason;list.push(String((r&&r.message)||r||'unhandled rejection').slice(0,240));});})();`;
}
