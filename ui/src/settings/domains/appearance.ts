// The appearance in effect. Each applied mode replaces the running theme projection, so "system"
// keeps following the system's dark-colour-scheme preference for as long as it is the mode; the
// resolved theme goes into the store and onto the root element, where the styles read it as
// `data-theme` and as the class "dark" or "light".

import { useAppStore, windowService, type ResolvedTheme, type ThemeMode } from '../../shell';
import { createPageSystemAppearanceQuery, startAppearanceThemeProjection } from './themeProjection';

export function resolveTheme(mode: ThemeMode, prefersDark: boolean): ResolvedTheme {
  if (mode === 'system') return prefersDark ? 'dark' : 'light';
  return mode;
}

function applyResolvedTheme(resolved: ResolvedTheme): void {
  useAppStore.getState().setResolvedTheme(resolved);
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.dataset.theme = resolved;
  root.classList.toggle('dark', resolved === 'dark');
  root.classList.toggle('light', resolved === 'light');
}

let stopProjection: (() => void) | null = null;

export function applyAppearance(mode: ThemeMode): void {
  useAppStore.getState().setTheme(mode);
  // The mode, not the resolved theme: "system" lets the shell give the desktop's choice back, and
  // the page's own system query (which follows the toolkit) then resolves from it.
  windowService.setTheme(mode).catch((error) => console.warn('[Appearance] the window frame does not follow the theme:', error));
  stopProjection?.();
  stopProjection = startAppearanceThemeProjection({
    mode,
    createSystemQuery: () => {
      if (typeof matchMedia !== 'function') return { matches: false, addEventListener() {}, removeEventListener() {} };
      return createPageSystemAppearanceQuery();
    },
    applyResolvedTheme,
    onProjectionError: (error) => console.error('[Appearance] theme projection failed:', error),
  });
}
