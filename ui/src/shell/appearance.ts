// The appearance in effect: "system" follows the system's dark-colour-scheme preference as it
// is when applied; the result goes into the store and onto the root element, where the styles
// read it as `data-theme` and as the class "dark" or "light".

import type { ResolvedTheme, ThemeMode } from './appTypes';
import { useAppStore } from './appStore';

export function resolveTheme(mode: ThemeMode, prefersDark: boolean): ResolvedTheme {
  if (mode === 'system') return prefersDark ? 'dark' : 'light';
  return mode;
}

function systemPrefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
}

export function applyAppearance(mode: ThemeMode): void {
  const store = useAppStore.getState();
  const resolved = resolveTheme(mode, systemPrefersDark());
  store.setTheme(mode);
  store.setResolvedTheme(resolved);
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.dataset.theme = resolved;
  root.classList.toggle('dark', resolved === 'dark');
  root.classList.toggle('light', resolved === 'light');
}
