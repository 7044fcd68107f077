// What a toast or a float hides: every visible, enabled control of the page (button, input, text
// area, select) whose box meets the box of an overlay, other than the overlay's own controls.
import type { Page } from '@playwright/test';

/** Toasts and the inline AI float: what comes up over the window without being asked for a place. */
export const overlay_selector = '.update-toast, .editor-toast, .sidebar-toast, [data-testid="synapse-float"]';

export interface Box {
  readonly left: number;
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
}

export function boxesMeet(a: Box, b: Box): boolean {
  return a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
}

/** Descriptions of the controls that an overlay covers, each with the overlay covering it. */
export async function coveredControls(page: Page, overlays = overlay_selector): Promise<string[]> {
  return page.evaluate((selector) => {
    const seen = (element: Element) => {
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      return box.width > 0 && box.height > 0 && style.visibility === 'visible' && Number(style.opacity) > 0;
    };
    const describe = (element: Element) =>
      `${element.tagName.toLowerCase()}.${[...element.classList].join('.')} "${(element.textContent ?? (element as HTMLInputElement).placeholder ?? '').trim().slice(0, 30)}"`;
    const meet = (a: DOMRect, b: DOMRect) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
    const shown = [...document.querySelectorAll(selector)].filter(seen);
    const covered: string[] = [];
    for (const control of document.querySelectorAll<HTMLElement>('button, input:not([type=hidden]), textarea, select')) {
      if ((control as HTMLButtonElement).disabled || control.closest('[aria-disabled="true"], [hidden]') || !seen(control)) continue;
      const box = control.getBoundingClientRect();
      for (const overlay of shown) {
        if (overlay.contains(control)) continue;
        if (meet(box, overlay.getBoundingClientRect())) covered.push(`${describe(control)} under ${describe(overlay)}`);
      }
    }
    return covered;
  }, overlays);
}

/** The box of the first element matching `selector`, in the page's coordinates. */
export async function boxOf(page: Page, selector: string): Promise<Box> {
  const box = await page.locator(selector).first().boundingBox();
  if (box === null) throw new Error(`${selector} is not on screen`);
  return { left: box.x, top: box.y, right: box.x + box.width, bottom: box.y + box.height };
}
