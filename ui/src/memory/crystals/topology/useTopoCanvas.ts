// Mounts the topology canvas on an element, follows the element's size, and shows the visible
// graph of the model and selection whenever either (or the size) changes. The canvas lays the
// graph out itself when told of a new size, so no frame holds bodies placed for the old one;
// the graph is handed over before the browser paints, in the commit that shows the model.

import { useLayoutEffect, useRef, type RefObject } from 'react';
import { TopoCanvas, type TopoCanvasHandlers } from './topoCanvas';
import { visibleGraph, type TopoSelection } from './topoLayout';
import type { TopoModel } from './topoModel';

export function useTopoCanvas(
  stage: RefObject<HTMLDivElement | null>,
  canvas: RefObject<HTMLCanvasElement | null>,
  model: TopoModel | null,
  selection: TopoSelection,
  handlers: TopoCanvasHandlers,
): void {
  const view = useRef<TopoCanvas | null>(null);
  const latest = useRef(handlers);
  latest.current = handlers;

  // Both in layout effects, in this order: the canvas exists before the first graph is handed to it.
  useLayoutEffect(() => {
    const element = canvas.current;
    const box = stage.current;
    if (!element || !box) return;
    const created = new TopoCanvas(element, { onSelect: (node) => latest.current.onSelect(node), onOpen: (node) => latest.current.onOpen(node) });
    view.current = created;
    const observer = new ResizeObserver(([entry]) => {
      if (!entry) return;
      created.resize(Math.floor(entry.contentRect.width), Math.floor(entry.contentRect.height));
    });
    observer.observe(box);
    return () => {
      observer.disconnect();
      created.destroy();
      view.current = null;
    };
  }, [stage, canvas]);

  useLayoutEffect(() => {
    if (!view.current) return;
    if (model === null) view.current.show(null, null);
    else view.current.show((width, height) => visibleGraph(model, selection, width, height), selection?.id ?? null);
  }, [model, selection]);
}
