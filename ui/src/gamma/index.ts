// Zezuz Odedo: the panel of the assistant area's "gamma" slot, loaded on demand.

import { lazy } from 'react';

export const GammaPanel = lazy(() => import('./GammaPanel'));
export {
  useGammaStore,
  isAllowedGammaLink,
  safeVaultRelative,
  gammaTitle,
  outputLanguageFor,
  configureGammaEnvironment,
  type GammaHistoryEntry,
} from './gammaStore';
