// The header and footer overlay drawn above every slide, on every render path.

import { escapeHtml } from './html';

export interface HeaderFooterOptions {
  headerLeading?: string;
  headerMiddle?: string;
  headerTrailing?: string;
  footerLeading?: string;
  footerMiddle?: string;
  footerTrailing?: string;
  slideIndex?: number;
  logoUrl?: string;
  logoSize?: number;
  mode?: 'fixed' | 'responsive';
  fontBody?: string;
}

function linear(channel: number): number {
  const c = channel / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance(color: string): number | null {
  const match = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (!match) return null;
  const hex = (match[1] ?? '').length === 3 ? [...(match[1] ?? '')].map((digit) => digit + digit).join('') : (match[1] ?? '');
  const [r, g, b] = [0, 2, 4].map((offset) => linear(parseInt(hex.slice(offset, offset + 2), 16))) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function overlayTextColor(background: string): string {
  const luminance = relativeLuminance(background) ?? 0;
  return luminance > 0.45 ? 'rgba(0,0,0,0.5)' : 'rgba(255,255,255,0.55)';
}

function positionContent(value: string | undefined, options: HeaderFooterOptions): string {
  if (!value || value === 'empty') return '';
  if (value === 'slide_no') return String((options.slideIndex ?? 0) + 1);
  if (value === 'date') {
    const now = new Date();
    return `${now.getMonth() + 1}/${now.getDate()}/${String(now.getFullYear()).slice(-2)}`;
  }
  if (value === 'logo') {
    if (!options.logoUrl) return '';
    return `<img src="${escapeHtml(options.logoUrl)}" alt="" style="height:${Math.round(28 * (options.logoSize ?? 1))}px;width:auto">`;
  }
  if (value.startsWith('custom:')) return escapeHtml(value.slice('custom:'.length));
  return '';
}

function row(where: 'top' | 'bottom', cells: readonly string[], color: string, options: HeaderFooterOptions): string {
  if (cells.every((cell) => cell === '')) return '';
  const responsive = options.mode === 'responsive';
  const offset = responsive ? '4.4vh' : `${Math.round(32 * 1.5)}px`;
  const side = responsive ? '3.1vw' : `${Math.round(40 * 1.5)}px`;
  const size = responsive ? 'clamp(10px, 1.1vw, 15px)' : `${Math.round(13 * 1.5)}px`;
  const font = options.fontBody ?? 'var(--prism-font-body)';
  const style = `position:absolute;${where}:${offset};left:${side};right:${side};display:flex;justify-content:space-between;align-items:center;font-size:${size};font-family:${font};color:${color};pointer-events:none;z-index:10`;
  return `<div class="prism-${where === 'top' ? 'header' : 'footer'}" style="${style}">${cells.map((cell) => `<span>${cell}</span>`).join('')}</div>`;
}

export function renderHeaderFooterHtml(background: string, options: HeaderFooterOptions): string {
  const header = [options.headerLeading, options.headerMiddle, options.headerTrailing].map((value) => positionContent(value, options));
  const footer = [options.footerLeading, options.footerMiddle, options.footerTrailing].map((value) => positionContent(value, options));
  const color = overlayTextColor(background);
  return row('top', header, color, options) + row('bottom', footer, color, options);
}
