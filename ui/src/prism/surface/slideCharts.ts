// Charts inside generated slides: each `canvas[data-prism-chart]` holds a chart configuration
// whose "--prism-" strings name theme variables, read from the canvas's computed style. The
// chart library is loaded on first use so decks without charts never pay for it.

type ChartInstance = { destroy(): void };
type ChartConstructor = new (context: CanvasRenderingContext2D, config: unknown) => ChartInstance;

let loading: Promise<ChartConstructor | null> | null = null;

async function chartLibrary(): Promise<ChartConstructor | null> {
  const global_chart = (globalThis as { Chart?: ChartConstructor }).Chart;
  if (global_chart) return global_chart;
  loading ??= import('chart.js/auto').then((module) => module.default as unknown as ChartConstructor).catch(() => null);
  return loading;
}

/** Replaces every "--prism-…" string anywhere in `value` by that property's computed value. */
export function resolvePrismValues(value: unknown, lookup: (name: string) => string): unknown {
  if (typeof value === 'string') return value.startsWith('--prism-') ? lookup(value).trim() : value;
  if (Array.isArray(value)) return value.map((entry) => resolvePrismValues(entry, lookup));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, entry]) => [key, resolvePrismValues(entry, lookup)]));
  }
  return value;
}

/** Mounts the charts of a surface; answers the function that destroys them all. */
export async function mountSlideCharts(root: HTMLElement): Promise<() => void> {
  const charts: ChartInstance[] = [];
  const destroy = () => charts.splice(0).forEach((chart) => chart.destroy());
  const canvases = [...root.querySelectorAll<HTMLCanvasElement>('canvas[data-prism-chart]')];
  if (canvases.length === 0) return destroy;
  const Chart = await chartLibrary();
  if (!Chart) return destroy;
  for (const canvas of canvases) {
    try {
      const parsed: unknown = JSON.parse(canvas.getAttribute('data-prism-chart') ?? '');
      if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) continue;
      const style = getComputedStyle(canvas);
      const config = resolvePrismValues(parsed, (name) => style.getPropertyValue(name));
      const context = canvas.getContext('2d');
      if (context) charts.push(new Chart(context, config));
    } catch {
      // an unreadable or refused chart is skipped; the rest still mount
    }
  }
  return destroy;
}
