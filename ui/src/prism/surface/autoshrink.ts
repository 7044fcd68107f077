// Shrinking text that overflows its slot: at most five smaller sizes per slot, the last kept
// even when it still overflows.

const steps = [0.92, 0.84, 0.76, 0.68, 0.6];

export function autoshrinkSlots(root: HTMLElement): void {
  for (const slot of root.querySelectorAll<HTMLElement>('[data-autoshrink]')) {
    const height = Number(slot.getAttribute('data-slot-h'));
    const child = slot.firstElementChild as HTMLElement | null;
    if (!child || !(height > 0)) continue;
    child.style.fontSize = '';
    if (child.scrollHeight <= height) continue;
    const base = Number.parseFloat(getComputedStyle(child).fontSize);
    if (!(base > 0)) continue;
    for (const step of steps) {
      child.style.fontSize = `${Math.round(base * step)}px`;
      if (child.scrollHeight <= height) break;
    }
  }
}
