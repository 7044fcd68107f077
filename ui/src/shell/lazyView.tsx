// A view whose code loads the first time it renders, so the page's first chunk carries only what
// the first screen shows. It renders nothing until its code has come, inside its own boundary, so
// the rest of the window never waits for it.

import { lazy, Suspense, type ComponentType } from 'react';

export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  function LazyView(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return LazyView;
}
