// Turns a theme mode into the light or dark look of a window. "system" follows the system
// appearance for as long as the projection runs; a resolved theme is applied only when it
// differs from the one applied last, so a repeated system change repaints nothing.

import { validateAppearanceThemeMode, type AppearanceThemeMode } from './languageOptions';

export type ResolvedAppearanceTheme = 'dark' | 'light';

export function resolveAppearanceTheme(mode: AppearanceThemeMode, systemIsDark: boolean): ResolvedAppearanceTheme {
  if (mode === 'system') return systemIsDark ? 'dark' : 'light';
  return mode;
}

/** The part of a media query the projection uses. */
export interface SystemAppearanceQuery {
  readonly matches: unknown;
  addEventListener(type: 'change', listener: (event: { readonly matches: unknown }) => void): void;
  removeEventListener(type: 'change', listener: (event: { readonly matches: unknown }) => void): void;
}

export interface AppearanceThemeProjectionOptions {
  readonly mode: AppearanceThemeMode;
  readonly createSystemQuery: () => SystemAppearanceQuery;
  readonly applyResolvedTheme: (theme: ResolvedAppearanceTheme) => void;
  readonly onProjectionError?: (error: unknown) => void;
}

export function startAppearanceThemeProjection(options: AppearanceThemeProjectionOptions): () => void {
  const report = (error: unknown) => {
    try {
      options.onProjectionError?.(error);
    } catch {
      // a failing reporter must not break the projection
    }
  };
  let last: ResolvedAppearanceTheme | null = null;
  const apply = (theme: ResolvedAppearanceTheme) => {
    if (theme === last) return;
    try {
      options.applyResolvedTheme(theme);
      last = theme;
    } catch (error) {
      report(error);
    }
  };
  let mode: AppearanceThemeMode;
  try {
    mode = validateAppearanceThemeMode(options.mode);
  } catch (error) {
    report(error);
    return () => {};
  }
  if (mode !== 'system') {
    apply(mode);
    return () => {};
  }
  const applyMatch = (matches: unknown) => {
    if (typeof matches !== 'boolean') {
      report(new TypeError('The system appearance query answered no boolean.'));
      return;
    }
    apply(resolveAppearanceTheme('system', matches));
  };
  let query: SystemAppearanceQuery;
  try {
    query = options.createSystemQuery();
  } catch (error) {
    report(error);
    return () => {};
  }
  const listener = (event: { readonly matches: unknown }) => applyMatch(event.matches);
  query.addEventListener('change', listener);
  applyMatch(query.matches);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    query.removeEventListener('change', listener);
  };
}

/** The page's system query: the dark colour-scheme preference. */
export function createPageSystemAppearanceQuery(): SystemAppearanceQuery {
  return matchMedia('(prefers-color-scheme: dark)') as unknown as SystemAppearanceQuery;
}
