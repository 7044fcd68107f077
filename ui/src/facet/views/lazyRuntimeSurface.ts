// The runtime surface for the workstation and the asset tabs, loaded when one of them first
// shows: the media engine's views are a large part of the page, and the first screen has none.

import { lazyView } from '../../shell';
import type { FacetRuntimeSurfaceProps } from './FacetRuntimeSurface';

export const LazyFacetRuntimeSurface = lazyView<FacetRuntimeSurfaceProps>(() => import('./FacetRuntimeSurface').then((m) => m.FacetRuntimeSurface));
