import { describe, expect, it, vi } from 'vitest';
import { DropRouter, readFileDropEvent, type DropRouterHost, type FileDropEvent } from './dropRouter';

// Elements are paths of a little page: "/" contains "/side", which contains "/side/row".
function fakeHost(at: string | null) {
  let deliver: (event: FileDropEvent) => void = () => {};
  const position = { at };
  const host: DropRouterHost<string> = {
    elementAt: () => position.at,
    contains: (zone, element) => element === zone || element.startsWith(`${zone}/`),
    attach: async (onEvent) => {
      deliver = onEvent;
      return async () => undefined;
    },
  };
  return { host, position, send: (event: FileDropEvent) => deliver(event) };
}

const over = (x = 1): FileDropEvent => ({ type: 'over', paths: [], x, y: 2 });
const drop = (paths: string[]): FileDropEvent => ({ type: 'drop', paths, x: 1, y: 2 });

describe('DropRouter', () => {
  it.each([
    [
      'the higher priority wins over the containing zone',
      [
        ['/side', 10],
        ['/side/row', 20],
      ],
      '/side/row',
      'z2',
    ],
    [
      'the higher priority wins even when it is the outer zone',
      [
        ['/side', 30],
        ['/side/row', 20],
      ],
      '/side/row',
      'z1',
    ],
    [
      'on equal priority the earliest registered wins',
      [
        ['/side/row', 20],
        ['/side', 20],
      ],
      '/side/row',
      'z1',
    ],
    [
      'a zone not containing the element is never chosen',
      [
        ['/chat', 40],
        ['/side', 10],
      ],
      '/side/row',
      'z2',
    ],
    ['no zone at the position', [['/chat', 40]], '/side/row', null],
  ] as const)('%s', async (_name, zones, element, winner) => {
    const { host, send } = fakeHost(element);
    const router = new DropRouter(host);
    const dropped: string[] = [];
    zones.forEach(([zone, priority], idx) => router.register({ element: zone, priority, onDrop: () => dropped.push(`z${idx + 1}`) }));
    await Promise.resolve();
    send(drop(['/a.pdf']));
    expect(dropped).toEqual(winner === null ? [] : [winner]);
  });

  it('over a new winner leaves the previous one first; drop leaves, then drops; an empty drop does nothing', async () => {
    const { host, position, send } = fakeHost('/side');
    const router = new DropRouter(host);
    const log: string[] = [];
    const zone = (name: string) => ({
      onDrop: (paths: readonly string[]) => log.push(`${name}:drop:${paths.join(',')}`),
      onOver: () => log.push(`${name}:over`),
      onLeave: () => log.push(`${name}:leave`),
    });
    router.register({ element: '/side', priority: 10, ...zone('side') });
    router.register({ element: '/chat', priority: 30, ...zone('chat') });
    await Promise.resolve();
    send({ ...over(), type: 'enter' });
    position.at = '/chat';
    send(over());
    send(drop(['/x']));
    send(drop([]));
    expect(log).toEqual(['side:over', 'side:leave', 'chat:over', 'chat:leave', 'chat:drop:/x']);
  });

  it('a zone that unregisters while hovered gets no leave and no drop', async () => {
    const { host, send } = fakeHost('/side');
    const router = new DropRouter(host);
    const onLeave = vi.fn();
    const onDrop = vi.fn();
    const unregister = router.register({ element: '/side', priority: 10, onDrop, onLeave });
    await Promise.resolve();
    send(over());
    unregister();
    send({ type: 'leave', paths: [], x: 0, y: 0 });
    send(drop(['/x']));
    expect([onLeave.mock.calls.length, onDrop.mock.calls.length]).toEqual([0, 0]);
  });

  it('a failed attach is logged and the next registration attaches again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { host } = fakeHost('/side');
    const attach = vi.fn(host.attach).mockRejectedValueOnce('no bridge');
    const router = new DropRouter({ ...host, attach });
    router.register({ element: '/side', priority: 10, onDrop: () => {} });
    await Promise.resolve();
    await Promise.resolve();
    router.register({ element: '/side', priority: 10, onDrop: () => {} });
    expect(attach).toHaveBeenCalledTimes(2);
    expect(error).toHaveBeenCalledWith('[DropRouter] failed to attach window listener:', 'no bridge');
  });
});

describe('readFileDropEvent', () => {
  it.each([
    [
      { type: 'drop', paths: ['/a', 3], x: 4, y: 5 },
      { type: 'drop', paths: ['/a'], x: 4, y: 5 },
    ],
    [{ type: 'leave' }, { type: 'leave', paths: [], x: 0, y: 0 }],
    [{ type: 'navigate', paths: [] }, null],
    ['drop', null],
  ])('%j', (raw, expected) => {
    expect(readFileDropEvent(raw)).toEqual(expected);
  });
});
