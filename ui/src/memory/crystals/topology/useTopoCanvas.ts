// Mounts the topology canvas on an element, follows the element's size, and shows the visible
// graph of the model and selection whenever either (or the size) changes.

import { useEffect, useRef, useState, type RefObject } from 'react';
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
  const [size, setSize] = useState({ width: 0, height: 0 });

  useEffect(() => {
    const element = canvas.current;
    const box = stage.current;
    if (!element || !box) return;
    const created = new TopoCanvas(element, { onSelect: (node) => latest.current.onSelect(node), onOpen: (node) => latest.current.onOpen(node) });
    view.current = created;
    const observer = new ResizeObserver(([entry]) => {
      if (!entry) return;
      const width = Math.floor(entry.contentRect.width);
      const height = Math.floor(entry.contentRect.height);
      created.resize(width, height);
      setSize({ width, height });
    });
    observer.observe(box);
    return () => {
      observer.disconnect();
      created.destroy();
      view.current = null;
    };
  }, [stage, canvas]);

  useEffect(() => {
    if (!view.current || size.width === 0 || size.height === 0) return;
    if (model === null) view.current.show({ nodes: [], edges: [], focus: null }, null);
    else view.current.show(visibleGraph(model, selection, size.width, size.height), selection?.id ?? null);
  }, [model, selection, size]);
}
