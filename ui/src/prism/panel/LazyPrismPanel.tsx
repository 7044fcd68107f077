// The Vovov panel as the rest of the page reaches it: its home and editor are a
// large part of the page's script and only someone who opens Vovov needs them, so they load the
// first time the panel is shown.

import { lazy, Suspense } from 'react';
import { PrismLoading } from './PrismLoading';
import '../prism.css';

const Panel = lazy(() => import('./PrismPanel').then((module) => ({ default: module.PrismPanel })));

export function PrismPanel(props: { detached?: boolean }) {
  return (
    <Suspense fallback={<PrismLoading />}>
      <Panel {...props} />
    </Suspense>
  );
}
