import { describe, expect, it } from 'vitest';
import { crystalRow } from '../crystalTestRows';
import { conceptAnchor, focusRingAnchors, nodeRadius, ringOf, slotsOf, stepBodies, truncateLabel, visibleGraph, type Body } from './topoLayout';
import { buildTopoModel, type TopoNode } from './topoModel';

describe('concept rings', () => {
  it.each([
    [0, 0, 6],
    [1, 1, 10],
    [3, 1, 10],
    [4, 2, 14],
    [8, 2, 14],
    [9, 3, 18],
    [16, 4, 22],
  ])('concept %i sits on ring %i of %i slots', (index, ring, slots) => {
    expect(ringOf(index)).toBe(ring);
    expect(slotsOf(ringOf(index))).toBe(slots);
  });

  it.each([
    ['the first concept at the centre', 0, 800, 600, { x: 400, y: 300 }],
    // ring 1: 96 + min(104, 600 × 0.32) = 200 from the centre, angle 1/10 of a turn + 0.7
    ['the second on ring 1', 1, 800, 600, { x: 400 + Math.cos(0.2 * Math.PI + 0.7) * 200, y: 300 + Math.sin(0.2 * Math.PI + 0.7) * 200 * 0.74 }],
    // ring 2 on a small canvas: 96 + 2 × min(104, 300 × 0.32 / 2) = 192
    [
      'the fifth on ring 2 of a small canvas',
      4,
      300,
      300,
      { x: 150 + Math.cos((4 / 14) * 2 * Math.PI + 1.4) * 192, y: 150 + Math.sin((4 / 14) * 2 * Math.PI + 1.4) * 192 * 0.74 },
    ],
  ])('%s', (_name, index, width, height, expected) => {
    const anchor = conceptAnchor(index, width, height);
    expect(anchor.x).toBeCloseTo(expected.x, 9);
    expect(anchor.y).toBeCloseTo(expected.y, 9);
  });

  it('puts the focus’s crystals on a circle of at most 150 px, kept inside the canvas', () => {
    const [top, right] = focusRingAnchors({ x: 400, y: 400 }, 4, 800, 800);
    expect(top!.x).toBeCloseTo(400, 9);
    expect(top!.y).toBeCloseTo(250, 9);
    expect(right!.x).toBeCloseTo(550, 9);
    // 0.22 × 600 = 132 is under 150
    expect(focusRingAnchors({ x: 400, y: 300 }, 1, 800, 600)[0]!.y).toBeCloseTo(168, 9);
    const [edge] = focusRingAnchors({ x: 20, y: 20 }, 1, 800, 600);
    expect(edge).toEqual({ x: 60, y: 50 });
  });
});

describe('node marks', () => {
  const node = (fields: Partial<TopoNode>): TopoNode => ({ id: 'n', label: 'n', band: 'crystal', confidence: 0.5, domain: [], ...fields });
  it.each([
    ['a concept of four bridges', node({ band: 'concept', bridges: 4 }), 12.4],
    ['an ore node', node({ band: 'ore', confidence: 0.9 }), 7],
    ['a crystal at 0.5', node({ confidence: 0.5 }), 12],
  ])('%s has radius %s', (_name, value, radius) => {
    expect(nodeRadius(value)).toBeCloseTo(radius, 9);
  });

  it.each([
    [node({ band: 'concept', label: 'a concept of seventeen' }), 'a concept of sev…'],
    [node({ band: 'concept', label: 'sixteen letters!' }), 'sixteen letters!'],
    [node({ label: 'a crystal title of 19' }), 'a crystal title of…'],
  ])('cuts %j', (value, label) => {
    expect(truncateLabel(value)).toBe(label);
  });
});

describe('what the canvas shows', () => {
  const model = buildTopoModel([
    crystalRow({ file_path: '/v/a.md', quor_id: 'crys-aaaaaaaa', connections: ['harbour', 'tide'] }),
    crystalRow({ file_path: '/v/b.md', connections: ['harbour', 'tide'], lineage_parents: ['crys-aaaaaaaa'] }),
    crystalRow({ file_path: '/v/c.md', connections: ['tide'] }),
    crystalRow({ file_path: '/v/lonely.md' }),
  ]);
  const ids = (graph: ReturnType<typeof visibleGraph>) => graph.nodes.map((entry) => entry.node.id);

  it('shows only the concepts, without edges, with nothing selected', () => {
    const graph = visibleGraph(model, null, 800, 600);
    expect(ids(graph)).toEqual(['tide', 'harbour']);
    expect(graph.edges).toEqual([]);
  });

  it('adds the crystals sharing the selected concept, joined to it', () => {
    const graph = visibleGraph(model, { kind: 'concept', id: 'harbour' }, 800, 600);
    expect(graph.focus).toBe('harbour');
    expect(ids(graph)).toEqual(['tide', 'harbour', '/v/a.md', '/v/b.md']);
    expect(graph.edges.map((edge) => `${edge.from}->${edge.to}`)).toEqual(['/v/a.md->harbour', '/v/b.md->harbour']);
  });

  it('centres on the first concept of a selected crystal and adds its lineage', () => {
    const graph = visibleGraph(model, { kind: 'crystal', id: '/v/b.md' }, 800, 600);
    expect(graph.focus).toBe('harbour');
    expect(graph.edges.map((edge) => `${edge.kind}:${edge.from}->${edge.to}`)).toEqual([
      'assoc:/v/a.md->harbour',
      'assoc:/v/b.md->harbour',
      'lineage:/v/b.md->/v/a.md',
    ]);
  });

  it('has no focus for a crystal without a concept', () => {
    expect(visibleGraph(model, { kind: 'crystal', id: '/v/lonely.md' }, 800, 600).focus).toBeNull();
  });
});

describe('the springs', () => {
  const body = (id: string, x: number, y: number): Body => ({ id, x, y, vx: 0, vy: 0, ax: x, ay: y, radius: 8 });

  it('leave a body resting on its anchor at rest', () => {
    const bodies = [body('a', 100, 100)];
    expect(stepBodies(bodies, [], null, 800, 600)).toBe(0);
    expect([bodies[0]!.x, bodies[0]!.y]).toEqual([100, 100]);
  });

  it('push apart two bodies that come too close, and pull a dragged one toward the pointer', () => {
    const close = [body('a', 100, 100), body('b', 110, 100)];
    stepBodies(close, [], null, 800, 600);
    expect(close[0]!.x).toBeLessThan(100);
    expect(close[1]!.x).toBeGreaterThan(110);
    const dragged = [body('a', 100, 100)];
    stepBodies(dragged, [], { index: 0, x: 300, y: 100 }, 800, 600);
    expect(dragged[0]!.x).toBeGreaterThan(100);
  });

  // The push as a walk over every pair of bodies: what the steps must match to the last bit.
  function pushEveryPair(bodies: Body[]): void {
    const fx = bodies.map(() => 0);
    const fy = bodies.map(() => 0);
    for (let i = 0; i < bodies.length; i += 1) {
      for (let j = i + 1; j < bodies.length; j += 1) {
        const [a, b] = [bodies[i]!, bodies[j]!];
        const [dx, dy] = [b.x - a.x, b.y - a.y];
        const dist = Math.hypot(dx, dy);
        const reach = a.radius + b.radius + 56;
        if (dist >= reach) continue;
        const [ux, uy] = dist > 1e-6 ? [dx / dist, dy / dist] : [1, 0];
        const push = 1.5 * (reach - dist);
        fx[i]! -= push * ux;
        fy[i]! -= push * uy;
        fx[j]! += push * ux;
        fy[j]! += push * uy;
      }
    }
    bodies.forEach((entry, idx) => {
      entry.vx = (entry.vx + ((fx[idx]! + 8 * (entry.ax - entry.x)) / 6) * (1 / 240)) * 0.955;
      entry.vy = (entry.vy + ((fy[idx]! + 8 * (entry.ay - entry.y)) / 6) * (1 / 240)) * 0.955;
      entry.x += entry.vx * (1 / 240);
      entry.y += entry.vy * (1 / 240);
    });
  }

  it.each([
    ['a crowd of narrow bodies', 300, (_n: number, random: () => number) => 7 + random() * 9],
    ['narrow bodies around a few wide hubs', 300, (n: number, random: () => number) => (n % 50 === 0 ? 60 + random() * 300 : 9 + random() * 20)],
    ['bodies stacked on a few spots', 60, () => 8],
  ])('move %s exactly as a walk over every pair would', (name, count, radius) => {
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const stacked = name.startsWith('bodies stacked');
    const start = Array.from({ length: count }, (_, n): Body => {
      const x = stacked ? 100 * (n % 4) : -50 + random() * 900;
      const y = stacked ? 80 : -50 + random() * 700;
      return { id: String(n), x, y, vx: 0, vy: 0, ax: random() * 800, ay: random() * 600, radius: radius(n, random) };
    });
    const stepped = start.map((entry) => ({ ...entry }));
    const walked = start.map((entry) => ({ ...entry }));
    for (let step = 0; step < 40; step += 1) {
      stepBodies(stepped, [], null, 800, 600);
      pushEveryPair(walked);
    }
    expect(stepped).toEqual(walked);
  });
});
