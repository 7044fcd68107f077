// The quick picker of a new slide: a 460 x 400 panel of layouts; choosing one adds a slide of
// that layout after the picker's slide.

import { useCallback, useRef } from 'react';
import { useDismiss } from '../common/useDismiss';
import { usePrismStore } from '../prismStore';
import { LayoutBrowser } from '../tabs/LayoutPicker';
import { useEditorViewStore } from './editorViewStore';

export function LayoutQuickPicker() {
  const after = useEditorViewStore((s) => s.quickPickerAfter);
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => useEditorViewStore.getState().closeQuickPicker(), []);
  useDismiss(ref, after !== null, close);
  if (after === null) return null;
  return (
    <div className="prism-quick-picker" ref={ref} data-testid="prism-quick-picker">
      <LayoutBrowser
        columns={3}
        sampleBody="Body content goes here."
        onChoose={(layout) => {
          close();
          usePrismStore.getState().addSlideAfterCurrent(layout, after);
        }}
      />
    </div>
  );
}
