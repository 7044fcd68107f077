// Where the topology's nodes want to sit and how they get there. What the canvas shows depends
// on the focus: without one, only the concepts, each on its ring; with one (the selected
// concept, or the first concept a selected crystal is associated with), also the crystals that
// share it, on a circle around it, and up to eight lineage links of a selected crystal.
//
// The motion is a damped spring system integrated in small fixed steps: edge springs, a push
// between nodes that come too close, a pull of every node toward its anchor, and a stiff spring
// from a dragged node to the pointer. Positions are canvas pixels, time is seconds.

import type { TopoEdge, TopoModel, TopoNode } from './topoModel';

export const topo_gold = '#C8A961';
export const topo_iris = '#9D8BC4';

export const steps_per_frame = 4;
export const step_seconds = 1 / 240;
export const node_mass = 6;
export const lineage_spring = { stiffness: 120, damping: 15, rest: 110 } as const;
export const assoc_spring = { stiffness: 46, damping: 9, restShare: 0.3 } as const;
export const repulsion_gap = 56;
export const repulsion_strength = 1.5;
export const anchor_strength = 8;
export const drag_spring = { stiffness: 460, damping: 34 } as const;
export const velocity_keep = 0.955;
/** Frames go on while the summed squared speed is above this (or a node is dragged). */
export const rest_energy = 12;
export const hit_slop_px = 14;
export const touch_hit_slop_px = 20;
export const max_lineage_links = 8;

export type TopoSelection = { readonly kind: 'concept' | 'crystal'; readonly id: string } | null;

export interface Point {
  readonly x: number;
  readonly y: number;
}

export function nodeRadius(node: TopoNode): number {
  if (node.band === 'concept') return 9 + 1.7 * Math.sqrt(node.bridges ?? 0);
  if (node.band === 'ore') return 7;
  return 8 + 8 * node.confidence;
}

/** A concept naming notes of two or more domains is gold; others are iris. */
export function conceptStroke(node: TopoNode): string {
  return (node.conceptDomains?.length ?? 0) >= 2 ? topo_gold : topo_iris;
}

export function truncateLabel(node: TopoNode): string {
  const max = node.band === 'concept' ? 16 : 18;
  const chars = [...node.label];
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : node.label;
}

/** The ring of the i-th concept (concepts ordered by bridges, most first). */
export function ringOf(index: number): number {
  return Math.floor(Math.sqrt(index) * 1.05);
}

export function slotsOf(ring: number): number {
  return Math.max(1, Math.floor(6 + 4.2 * ring));
}

export function conceptAnchor(index: number, width: number, height: number): Point {
  const ring = ringOf(index);
  const slots = slotsOf(ring);
  const angle = ((index % slots) / slots) * 2 * Math.PI + 0.7 * ring;
  const distance = ring === 0 ? 0 : 96 + ring * Math.min(104, (Math.min(width, height) * 0.32) / ring);
  return { x: width / 2 + Math.cos(angle) * distance, y: height / 2 + Math.sin(angle) * distance * 0.74 };
}

const clampInside = (point: Point, width: number, height: number): Point => ({
  x: Math.min(Math.max(point.x, 60), Math.max(60, width - 60)),
  y: Math.min(Math.max(point.y, 50), Math.max(50, height - 50)),
});

/** The `count` anchors of the focus's crystals, on a circle around the focus, kept inside. */
export function focusRingAnchors(center: Point, count: number, width: number, height: number): Point[] {
  const radius = Math.min(150, 0.22 * Math.min(width, height));
  return Array.from({ length: count }, (_, idx) => {
    const angle = (idx / Math.max(1, count)) * 2 * Math.PI - Math.PI / 2;
    return clampInside({ x: center.x + Math.cos(angle) * radius, y: center.y + Math.sin(angle) * radius }, width, height);
  });
}

export interface VisibleNode {
  readonly node: TopoNode;
  readonly anchor: Point;
}

export interface VisibleGraph {
  readonly nodes: readonly VisibleNode[];
  readonly edges: readonly TopoEdge[];
  readonly focus: string | null;
}

/** The concept the canvas centres on for a selection, or null. */
export function focusOf(model: TopoModel, selection: TopoSelection): string | null {
  if (selection === null) return null;
  const concepts = new Set(model.nodes.filter((node) => node.band === 'concept').map((node) => node.id));
  if (selection.kind === 'concept') return concepts.has(selection.id) ? selection.id : null;
  return model.edges.find((edge) => edge.kind === 'assoc' && edge.from === selection.id && concepts.has(edge.to))?.to ?? null;
}

export function visibleGraph(model: TopoModel, selection: TopoSelection, width: number, height: number): VisibleGraph {
  const concepts = model.nodes.filter((node) => node.band === 'concept').sort((a, b) => (b.bridges ?? 0) - (a.bridges ?? 0));
  const anchors = new Map<string, Point>(concepts.map((node, idx) => [node.id, conceptAnchor(idx, width, height)]));
  const shown: VisibleNode[] = concepts.map((node) => ({ node, anchor: anchors.get(node.id)! }));
  const focus = focusOf(model, selection);
  if (focus === null) return { nodes: shown, edges: [], focus };

  const byId = new Map(model.nodes.map((node) => [node.id, node]));
  const edges: TopoEdge[] = model.edges.filter((edge) => edge.kind === 'assoc' && edge.to === focus);
  const sharing = edges.map((edge) => byId.get(edge.from)).filter((node): node is TopoNode => node !== undefined);
  const center = anchors.get(focus)!;
  const ring = focusRingAnchors(center, sharing.length, width, height);
  const placed = new Map<string, Point>();
  sharing.forEach((node, idx) => {
    placed.set(node.id, ring[idx]!);
    shown.push({ node, anchor: ring[idx]! });
  });

  if (selection?.kind === 'crystal') {
    const links = model.edges.filter((edge) => edge.kind === 'lineage' && (edge.from === selection.id || edge.to === selection.id)).slice(0, max_lineage_links);
    const own = placed.get(selection.id) ?? center;
    const strangers = links
      .map((edge) => (edge.from === selection.id ? edge.to : edge.from))
      .filter((id, idx, all) => !placed.has(id) && all.indexOf(id) === idx);
    strangers.forEach((id, idx) => {
      const node = byId.get(id);
      if (!node) return;
      const angle = (idx / strangers.length) * 2 * Math.PI + Math.PI / 4;
      const anchor = clampInside({ x: own.x + Math.cos(angle) * lineage_spring.rest, y: own.y + Math.sin(angle) * lineage_spring.rest }, width, height);
      placed.set(id, anchor);
      shown.push({ node, anchor });
    });
    edges.push(...links.filter((edge) => placed.has(edge.from) && placed.has(edge.to)));
  }
  return { nodes: shown, edges, focus };
}

/** One body of the simulation. */
export interface Body {
  readonly id: string;
  x: number;
  y: number;
  vx: number;
  vy: number;
  ax: number;
  ay: number;
  radius: number;
}

export interface SpringEdge {
  readonly a: number;
  readonly b: number;
  readonly kind: TopoEdge['kind'];
}

export interface Drag {
  readonly index: number;
  readonly x: number;
  readonly y: number;
}

/** Advances the bodies by one step of `dt` seconds; answers the summed squared speed. */
export function stepBodies(bodies: Body[], springs: readonly SpringEdge[], drag: Drag | null, width: number, height: number, dt = step_seconds): number {
  const fx = new Float64Array(bodies.length);
  const fy = new Float64Array(bodies.length);
  const assocRest = assoc_spring.restShare * Math.min(width, height);

  for (const spring of springs) {
    const a = bodies[spring.a]!;
    const b = bodies[spring.b]!;
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const dist = Math.hypot(dx, dy) || 1e-6;
    const ux = dx / dist;
    const uy = dy / dist;
    const params =
      spring.kind === 'lineage'
        ? { k: lineage_spring.stiffness, c: lineage_spring.damping, rest: lineage_spring.rest }
        : { k: assoc_spring.stiffness, c: assoc_spring.damping, rest: assocRest };
    const closing = (b.vx - a.vx) * ux + (b.vy - a.vy) * uy;
    const force = params.k * (dist - params.rest) + params.c * closing;
    fx[spring.a]! += force * ux;
    fy[spring.a]! += force * uy;
    fx[spring.b]! -= force * ux;
    fy[spring.b]! -= force * uy;
  }

  for (let i = 0; i < bodies.length; i += 1) {
    const a = bodies[i]!;
    for (let j = i + 1; j < bodies.length; j += 1) {
      const b = bodies[j]!;
      const dx = b.x - a.x;
      const dy = b.y - a.y;
      const reach = a.radius + b.radius + repulsion_gap;
      // Most pairs of a large graph are far apart on one axis alone, which costs no square root
      // to see; the distance is never shorter than either leg.
      if (dx >= reach || dx <= -reach || dy >= reach || dy <= -reach) continue;
      const dist = Math.hypot(dx, dy);
      if (dist >= reach) continue;
      // Two bodies on the same spot are pushed apart along a fixed direction.
      const ux = dist > 1e-6 ? dx / dist : 1;
      const uy = dist > 1e-6 ? dy / dist : 0;
      const push = repulsion_strength * (reach - dist);
      fx[i]! -= push * ux;
      fy[i]! -= push * uy;
      fx[j]! += push * ux;
      fy[j]! += push * uy;
    }
  }

  let energy = 0;
  bodies.forEach((body, idx) => {
    let forceX = fx[idx]! + anchor_strength * (body.ax - body.x);
    let forceY = fy[idx]! + anchor_strength * (body.ay - body.y);
    if (drag !== null && drag.index === idx) {
      forceX += drag_spring.stiffness * (drag.x - body.x) - drag_spring.damping * body.vx;
      forceY += drag_spring.stiffness * (drag.y - body.y) - drag_spring.damping * body.vy;
    }
    body.vx = (body.vx + (forceX / node_mass) * dt) * velocity_keep;
    body.vy = (body.vy + (forceY / node_mass) * dt) * velocity_keep;
    body.x += body.vx * dt;
    body.y += body.vy * dt;
    energy += body.vx * body.vx + body.vy * body.vy;
  });
  return energy;
}

/** The body under the point, nearest first, within its radius plus the slop. */
export function hitBody(bodies: readonly Body[], point: Point, slop: number): number | null {
  let best: number | null = null;
  let bestDistance = Infinity;
  bodies.forEach((body, idx) => {
    const distance = Math.hypot(body.x - point.x, body.y - point.y);
    if (distance <= body.radius + slop && distance < bestDistance) {
      best = idx;
      bestDistance = distance;
    }
  });
  return best;
}
