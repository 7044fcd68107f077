// Routing of files dropped from the operating system. The shell reports the window's drag as
// the event "shell:file-drop" {type enter|over|drop|leave, paths, x, y}; the zone under the
// pointer with the highest priority takes it (on equal priority the earliest registered), so
// a chat box inside the editor wins over the editor and both over the sidebar.

import { listen, type Unlisten } from '../shell';

export const DROP_PRIORITY = { blackHole: 40, chat: 30, editor: 20, project: 15, sidebar: 10 } as const;

export interface DropPosition {
  readonly x: number;
  readonly y: number;
}

export interface DropZone<E = unknown> {
  readonly element: E;
  readonly priority: number;
  readonly onDrop: (paths: readonly string[], position: DropPosition) => void;
  readonly onOver?: (position: DropPosition) => void;
  readonly onLeave?: () => void;
}

export interface FileDropEvent {
  readonly type: 'enter' | 'over' | 'drop' | 'leave';
  readonly paths: readonly string[];
  readonly x: number;
  readonly y: number;
}

export function readFileDropEvent(raw: unknown): FileDropEvent | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const { type, paths, x, y } = raw as Record<string, unknown>;
  if (type !== 'enter' && type !== 'over' && type !== 'drop' && type !== 'leave') return null;
  const list = Array.isArray(paths) ? paths.filter((path): path is string => typeof path === 'string') : [];
  return { type, paths: list, x: typeof x === 'number' ? x : 0, y: typeof y === 'number' ? y : 0 };
}

export interface DropRouterHost<E> {
  /** The page element at a position, or null. */
  elementAt(x: number, y: number): E | null;
  /** Whether `zone` is or contains `element`. */
  contains(zone: E, element: E): boolean;
  attach(onEvent: (event: FileDropEvent) => void): Promise<Unlisten>;
}

interface Registered<E> extends DropZone<E> {
  readonly id: number;
}

export class DropRouter<E> {
  private readonly zones_: Registered<E>[] = [];
  private nextId_ = 1;
  private hovered_: Registered<E> | null = null;
  private attaching_: Promise<Unlisten> | null = null;

  constructor(private readonly host: DropRouterHost<E>) {}

  register(zone: DropZone<E>): () => void {
    const entry: Registered<E> = { ...zone, id: this.nextId_++ };
    this.zones_.push(entry);
    this.ensureAttached();
    return () => {
      const at = this.zones_.indexOf(entry);
      if (at >= 0) this.zones_.splice(at, 1);
      if (this.hovered_ === entry) this.hovered_ = null;
    };
  }

  private ensureAttached(): void {
    if (this.attaching_) return;
    const attaching = this.host.attach((event) => this.handle(event));
    this.attaching_ = attaching;
    attaching.catch((err) => {
      console.error('[DropRouter] failed to attach window listener:', err);
      if (this.attaching_ === attaching) this.attaching_ = null;
    });
  }

  /** The winning zone at a position: highest priority, then earliest registered. */
  zoneAt(x: number, y: number): Registered<E> | null {
    const element = this.host.elementAt(x, y);
    if (element === null) return null;
    let best: Registered<E> | null = null;
    for (const zone of this.zones_) {
      if (!this.host.contains(zone.element, element)) continue;
      if (best === null || zone.priority > best.priority || (zone.priority === best.priority && zone.id < best.id)) best = zone;
    }
    return best;
  }

  handle(event: FileDropEvent): void {
    const position = { x: event.x, y: event.y };
    switch (event.type) {
      case 'enter':
      case 'over': {
        const winner = this.zoneAt(event.x, event.y);
        if (winner !== this.hovered_) this.hovered_?.onLeave?.();
        this.hovered_ = winner;
        winner?.onOver?.(position);
        return;
      }
      case 'leave':
        this.hovered_?.onLeave?.();
        this.hovered_ = null;
        return;
      case 'drop': {
        this.hovered_?.onLeave?.();
        this.hovered_ = null;
        if (event.paths.length === 0) return;
        this.zoneAt(event.x, event.y)?.onDrop(event.paths, position);
        return;
      }
    }
  }
}

export const file_drop_event = 'shell:file-drop';

const pageHost: DropRouterHost<Element> = {
  elementAt: (x, y) => (typeof document === 'undefined' ? null : document.elementFromPoint(x, y)),
  contains: (zone, element) => zone === element || zone.contains(element),
  attach: (onEvent) =>
    listen(file_drop_event, (raw) => {
      const event = readFileDropEvent(raw);
      if (event) onEvent(event);
    }),
};

export const pageDropRouter = new DropRouter<Element>(pageHost);
