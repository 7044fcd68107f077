// The topology's canvas: it keeps the bodies of the visible graph, runs the spring simulation
// frame by frame while anything moves, draws nodes, edges and labels in the page's theme, and
// turns pointer presses, drags and double clicks into selections and openings. Bodies keep their
// place across graph changes (a new focus adds nodes; the old ones stay where they are); a new
// body starts at its anchor, and so does every body when the canvas changed size.
//
// The rest mark (`data-resting`) promises that the bodies a press would hit are where they will
// stay. So it is never set while the model is read (there are no bodies yet), and a new size
// lays the graph out again in the same callback that learnt of it: a side panel appearing
// beside the canvas, or a header that wraps, must not leave bodies at the old centre under a mark
// that says they came to rest.
//
// The frames stop while nobody can see them (the canvas scrolled out of view, the page hidden,
// or a hidden ancestor giving it no size) and go on from the same bodies when it shows again: a
// large domain takes a couple of thousand frames to settle on the page's only thread, and each
// step is the same whenever it runs, so the graph comes to rest where it would have anyway.

import {
  conceptStroke,
  hit_slop_px,
  hitBody,
  nodeRadius,
  rest_energy,
  step_seconds,
  stepBodies,
  steps_per_frame,
  topo_gold,
  topo_iris,
  touch_hit_slop_px,
  truncateLabel,
  type Body,
  type Drag,
  type SpringEdge,
  type VisibleGraph,
} from './topoLayout';
import type { TopoNode } from './topoModel';

export interface TopoCanvasHandlers {
  /** A press on a node (its id) or on empty canvas (null). */
  onSelect(node: TopoNode | null): void;
  /** A double click on a crystal or ore node. */
  onOpen(node: TopoNode): void;
}

interface Theme {
  readonly fg: string;
  readonly muted: string;
  readonly panel: string;
  readonly accent: string;
}

/** The graph to show at a canvas size (in CSS pixels); null while the model is read. */
export type TopoLayout = ((width: number, height: number) => VisibleGraph) | null;

export class TopoCanvas {
  private layout: TopoLayout = null;
  private bodies: Body[] = [];
  private nodes: TopoNode[] = [];
  private springs: SpringEdge[] = [];
  private selected: string | null = null;
  private drag: Drag | null = null;
  private dragId: string | null = null;
  private frame: number | null = null;
  private width = 0;
  private height = 0;
  private laidOutFor = { width: 0, height: 0 };
  private onScreen = true;
  private pageShown = true;
  /** Frames were wanted while they could not be seen. */
  private pending = false;
  private readonly detach: () => void;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly handlers: TopoCanvasHandlers,
  ) {
    const down = (event: PointerEvent) => this.pointerDown(event);
    const move = (event: PointerEvent) => this.pointerMove(event);
    const up = (event: PointerEvent) => this.pointerUp(event);
    const dbl = (event: MouseEvent) => this.doubleClick(event);
    canvas.addEventListener('pointerdown', down);
    canvas.addEventListener('pointermove', move);
    canvas.addEventListener('pointerup', up);
    canvas.addEventListener('pointercancel', up);
    canvas.addEventListener('dblclick', dbl);
    const page = typeof document === 'undefined' ? null : document;
    const pageChange = () => {
      this.pageShown = page?.visibilityState !== 'hidden';
      this.followVisibility();
    };
    page?.addEventListener('visibilitychange', pageChange);
    this.pageShown = page?.visibilityState !== 'hidden';
    const seen =
      typeof IntersectionObserver === 'function'
        ? new IntersectionObserver((changes) => {
            const last = changes[changes.length - 1];
            if (!last) return;
            this.onScreen = last.isIntersecting;
            this.followVisibility();
          })
        : null;
    seen?.observe(canvas);
    this.detach = () => {
      canvas.removeEventListener('pointerdown', down);
      canvas.removeEventListener('pointermove', move);
      canvas.removeEventListener('pointerup', up);
      canvas.removeEventListener('pointercancel', up);
      canvas.removeEventListener('dblclick', dbl);
      page?.removeEventListener('visibilitychange', pageChange);
      seen?.disconnect();
    };
  }

  destroy(): void {
    this.detach();
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.pending = false;
  }

  private visible(): boolean {
    return this.onScreen && this.pageShown && this.width > 0 && this.height > 0;
  }

  /** Stops the frames when the canvas went out of sight; starts them again when it is back. */
  private followVisibility(): void {
    if (!this.visible()) {
      if (this.frame !== null) {
        cancelAnimationFrame(this.frame);
        this.frame = null;
        this.pending = true;
      }
      return;
    }
    if (this.pending) {
      this.pending = false;
      this.kick();
    }
  }

  resize(width: number, height: number): void {
    const changed = width !== this.width || height !== this.height;
    this.width = width;
    this.height = height;
    const ratio = window.devicePixelRatio || 1;
    this.canvas.width = Math.max(1, Math.round(width * ratio));
    this.canvas.height = Math.max(1, Math.round(height * ratio));
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    // No size while a graph is shown means a hidden ancestor: the bodies wait for it to show
    // again, and at the size they were laid out for they go on from where they were.
    if (this.layout !== null && this.bodies.length > 0 && (width === 0 || height === 0)) {
      this.followVisibility();
      return;
    }
    if (changed) this.layOut();
    else this.draw();
    this.followVisibility();
  }

  size(): { width: number; height: number } {
    return { width: this.width, height: this.height };
  }

  show(layout: TopoLayout, selected: string | null): void {
    this.layout = layout;
    this.selected = selected;
    this.layOut();
  }

  private shown(): boolean {
    return this.layout !== null && this.width > 0 && this.height > 0;
  }

  private layOut(): void {
    if (!this.shown()) {
      this.bodies = [];
      this.nodes = [];
      this.springs = [];
      this.drag = null;
      this.dragId = null;
      this.laidOutFor = { width: 0, height: 0 };
      if (this.canvas.dataset.resting !== undefined) delete this.canvas.dataset.resting;
      this.draw();
      return;
    }
    const graph = this.layout!(this.width, this.height);
    // A new size moves every anchor: the graph is laid out afresh rather than left to crawl
    // there (a body at rest far from its anchor starts too slowly to keep the frames going).
    const sameSize = this.laidOutFor.width === this.width && this.laidOutFor.height === this.height;
    this.laidOutFor = { width: this.width, height: this.height };
    const previous = new Map(sameSize ? this.bodies.map((body) => [body.id, body]) : []);
    this.nodes = graph.nodes.map((entry) => entry.node);
    this.bodies = graph.nodes.map(({ node, anchor }) => {
      const kept = previous.get(node.id);
      const radius = nodeRadius(node);
      if (kept) return { ...kept, ax: anchor.x, ay: anchor.y, radius };
      return { id: node.id, x: anchor.x, y: anchor.y, vx: 0, vy: 0, ax: anchor.x, ay: anchor.y, radius };
    });
    const index = new Map(this.bodies.map((body, idx) => [body.id, idx]));
    this.springs = graph.edges.flatMap((edge) => {
      const a = index.get(edge.from);
      const b = index.get(edge.to);
      return a === undefined || b === undefined ? [] : [{ a, b, kind: edge.kind }];
    });
    // A press that selected a node changes the graph under the pointer: the drag goes on.
    const dragged = this.drag === null ? undefined : previous.has(this.dragId ?? '') ? index.get(this.dragId!) : undefined;
    this.drag = dragged === undefined || this.drag === null ? null : { ...this.drag, index: dragged };
    if (this.drag === null) this.dragId = null;
    // The bodies are drawn where they start before the browser paints; the frames that follow
    // only settle them. A large domain's steps cost far more than a picture of it.
    this.draw();
    this.kick();
  }

  private kick(): void {
    // Marked while the bodies move, so a test (or a script) can wait for the graph to come to rest.
    if (this.canvas.dataset.resting !== undefined) delete this.canvas.dataset.resting;
    if (!this.visible()) {
      this.pending = true;
      return;
    }
    if (this.frame === null) this.frame = requestAnimationFrame(() => this.tick());
  }

  private tick(): void {
    this.frame = null;
    if (!this.visible()) {
      this.pending = true;
      return;
    }
    let energy = 0;
    for (let step = 0; step < steps_per_frame; step += 1) energy = stepBodies(this.bodies, this.springs, this.drag, this.width, this.height, step_seconds);
    this.draw();
    if (energy > rest_energy || this.drag !== null) this.kick();
    else if (this.shown()) this.canvas.dataset.resting = 'true';
  }

  private point(event: MouseEvent): { x: number; y: number } {
    const box = this.canvas.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  }

  private pointerDown(event: PointerEvent): void {
    const at = this.point(event);
    const hit = hitBody(this.bodies, at, event.pointerType === 'touch' ? touch_hit_slop_px : hit_slop_px);
    if (hit === null) {
      this.handlers.onSelect(null);
      return;
    }
    this.drag = { index: hit, x: at.x, y: at.y };
    const node = this.nodes[hit]!;
    this.dragId = node.id;
    this.handlers.onSelect(node);
    this.kick();
    // The capture only keeps a drag going past the canvas's edge; an engine that refuses it for
    // this pointer (WebKitGTK does for presses it did not see begin) must not cost the selection.
    try {
      this.canvas.setPointerCapture?.(event.pointerId);
    } catch {
      /* the drag then ends at the canvas's edge */
    }
  }

  private pointerMove(event: PointerEvent): void {
    if (this.drag === null) return;
    const at = this.point(event);
    this.drag = { index: this.drag.index, x: at.x, y: at.y };
    this.kick();
  }

  private pointerUp(event: PointerEvent): void {
    if (this.drag === null) return;
    if (this.canvas.hasPointerCapture?.(event.pointerId)) this.canvas.releasePointerCapture(event.pointerId);
    this.drag = null;
    this.dragId = null;
    this.kick();
  }

  private doubleClick(event: MouseEvent): void {
    const hit = hitBody(this.bodies, this.point(event), hit_slop_px);
    if (hit === null) return;
    const node = this.nodes[hit]!;
    if (node.band !== 'concept') this.handlers.onOpen(node);
  }

  private theme(): Theme {
    const style = getComputedStyle(this.canvas);
    const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
    return { fg: read('--fg', '#e8e6e3'), muted: read('--muted', '#9a9790'), panel: read('--panel', '#17191e'), accent: read('--accent', topo_gold) };
  }

  private draw(): void {
    const context = this.canvas.getContext('2d');
    if (!context) return;
    const ratio = this.canvas.width / Math.max(1, this.width);
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, this.width, this.height);
    const theme = this.theme();

    for (const spring of this.springs) {
      const a = this.bodies[spring.a]!;
      const b = this.bodies[spring.b]!;
      context.beginPath();
      context.setLineDash(spring.kind === 'lineage' ? [] : [5, 4]);
      context.strokeStyle = spring.kind === 'lineage' ? topo_gold : topo_iris;
      context.globalAlpha = spring.kind === 'lineage' ? 0.9 : 0.7;
      context.lineWidth = spring.kind === 'lineage' ? 1.6 : 1.1;
      context.moveTo(a.x, a.y);
      context.lineTo(b.x, b.y);
      context.stroke();
    }
    context.setLineDash([]);
    context.globalAlpha = 1;

    context.font = '11px system-ui, sans-serif';
    context.textAlign = 'center';
    context.textBaseline = 'top';
    this.bodies.forEach((body, idx) => {
      const node = this.nodes[idx]!;
      context.beginPath();
      context.arc(body.x, body.y, body.radius, 0, 2 * Math.PI);
      if (node.band === 'concept') {
        context.fillStyle = theme.panel;
        context.fill();
        context.lineWidth = 2;
        context.strokeStyle = conceptStroke(node);
        context.stroke();
      } else {
        context.fillStyle = node.band === 'ore' ? theme.muted : node.confidence >= 0.6 ? topo_gold : topo_iris;
        context.globalAlpha = node.band === 'ore' ? 0.7 : 0.9;
        context.fill();
        context.globalAlpha = 1;
      }
      if (node.id === this.selected) {
        context.beginPath();
        context.arc(body.x, body.y, body.radius + 4, 0, 2 * Math.PI);
        context.lineWidth = 2;
        context.strokeStyle = theme.accent;
        context.stroke();
      }
      context.fillStyle = node.band === 'concept' ? theme.fg : theme.muted;
      context.fillText(truncateLabel(node), body.x, body.y + body.radius + 4);
    });
    // How many bodies the last frame drew, so a benchmark can time a domain to its first frame.
    const drawn = String(this.bodies.length);
    if (this.canvas.dataset.drawn !== drawn) this.canvas.dataset.drawn = drawn;
  }
}
