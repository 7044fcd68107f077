// The Vovov panel as the rest of the page reaches it: its home, editor and their styles are a
// large part of the page's script and only someone who opens Vovov needs them, so they load the
// first time the panel is shown.

import { lazy, Suspense } from 'react';
import { useT } from '../../i18n';

const Panel = lazy(() => import('./PrismPanel').then((module) => ({ default: module.PrismPanel })));

function Loading() {
  const t = useT();
  return (
    <div className="prism-generating" role="status">
      <p>{t('prism.prism_panel_loading')}</p>
    </div>
  );
}

export function PrismPanel(props: { detached?: boolean }) {
  return (
    <Suspense fallback={<Loading />}>
      <Panel {...props} />
    </Suspense>
  );
}
