// The component glue of thumbnail scheduling: one library scheduler per session key (the
// thumbnail port), the tile hook that subscribes to it, and the single-thumbnail hook the
// viewer uses straight on the port.

import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { FacetMediaThumbnailResult } from '../../shell';
import { facetLeaseUrl } from '../../shell';
import {
  FacetLibraryThumbnailScheduler,
  facetErrorCode,
  type FacetThumbnailPort,
  type FacetTileAdmission,
  type FacetTileState,
  type FacetTileSubscription,
} from '../thumbnails';

const schedulers = new WeakMap<object, FacetLibraryThumbnailScheduler>();

export function facetLibraryThumbnailSchedulerForSession(sessionKey: object): FacetLibraryThumbnailScheduler {
  let scheduler = schedulers.get(sessionKey);
  if (!scheduler) {
    scheduler = new FacetLibraryThumbnailScheduler();
    schedulers.set(sessionKey, scheduler);
  }
  return scheduler;
}

export function disposeFacetLibraryThumbnailSchedulerForSession(sessionKey: object): Promise<void> {
  const scheduler = schedulers.get(sessionKey);
  schedulers.delete(sessionKey);
  return scheduler ? scheduler.disposeAndDrain() : Promise.resolve();
}

const SchedulerContext = createContext<FacetLibraryThumbnailScheduler | null>(null);

export function FacetLibraryThumbnailSchedulerProvider({ sessionKey, children }: { sessionKey: object | null; children: ReactNode }) {
  const [own] = useState(() => new FacetLibraryThumbnailScheduler());
  const scheduler = sessionKey ? facetLibraryThumbnailSchedulerForSession(sessionKey) : own;
  useEffect(() => () => own.dispose(), [own]);
  return <SchedulerContext.Provider value={scheduler}>{children}</SchedulerContext.Provider>;
}

export function useFacetLibraryThumbnailScheduler(): FacetLibraryThumbnailScheduler {
  const scheduler = useContext(SchedulerContext);
  if (!scheduler) throw new Error('FACET_LIBRARY_THUMBNAIL_SCHEDULER_MISSING');
  return scheduler;
}

const loading: FacetTileState = { kind: 'loading', sourceUrl: null };

/** A tile's thumbnail: subscribes while admitted, re-subscribes on a new revision or bucket. */
export function useScheduledFacetLibraryThumbnail(args: {
  port: FacetThumbnailPort | null;
  assetId: string;
  bucket: number | null;
  admission: FacetTileAdmission | null;
  revision: number;
}) {
  const scheduler = useFacetLibraryThumbnailScheduler();
  const [state, setState] = useState<FacetTileState>(loading);
  const subscription = useRef<FacetTileSubscription | null>(null);
  const { port, assetId, bucket, admission, revision } = args;
  const admitted = admission !== null;
  useEffect(() => {
    if (!port || bucket === null || !admitted) {
      setState(loading);
      return;
    }
    const sub = scheduler.subscribe({ port, assetId, targetPhysicalPixels: bucket, priority: admission ?? 'nearby' }, setState);
    subscription.current = sub;
    return () => {
      sub.release();
      subscription.current = null;
    };
    // The priority alone changing updates the subscription below instead of replacing it.
  }, [scheduler, port, assetId, bucket, admitted, revision]);
  useEffect(() => {
    if (admission) subscription.current?.update(admission);
  }, [admission]);
  return useMemo(
    () => ({
      state,
      settle: () => subscription.current?.settle(),
      protocolFailure: () => subscription.current?.protocolFailure(),
      retry: () => subscription.current?.retry(),
    }),
    [state],
  );
}

export type FacetSingleThumbnail =
  | { readonly kind: 'loading' }
  | { readonly kind: 'failed'; readonly code: string }
  | { readonly kind: 'ready'; readonly lease: FacetMediaThumbnailResult; readonly sourceUrl: string; release(): void };

/** One thumbnail straight from a port; the old request is cancelled and its lease released once. */
export function useFacetLibraryThumbnail(args: {
  port: FacetThumbnailPort | null;
  assetId: string;
  targetPhysicalPixels: number;
  componentRequestToken: string;
  enabled: boolean;
}): FacetSingleThumbnail {
  const { port, assetId, targetPhysicalPixels, componentRequestToken, enabled } = args;
  const [state, setState] = useState<FacetSingleThumbnail>({ kind: 'loading' });
  useEffect(() => {
    if (!enabled) return;
    if (!port) {
      setState({ kind: 'failed', code: 'FACET_MEDIA_NATIVE_UNAVAILABLE' });
      return;
    }
    setState({ kind: 'loading' });
    const handle = port.acquire({ assetId, targetPhysicalPixels, priority: 'inspector', componentRequestToken });
    let done = false;
    let lease: FacetMediaThumbnailResult | null = null;
    const releaseOnce = () => {
      if (lease && !done) handle.release(lease.leaseId);
      done = true;
    };
    handle.promise.then(
      (answer) => {
        if (done) {
          handle.release(answer.leaseId);
          return;
        }
        lease = answer;
        setState({ kind: 'ready', lease: answer, sourceUrl: facetLeaseUrl(answer.sourceUrl), release: releaseOnce });
      },
      (error: unknown) => {
        if (!done) setState({ kind: 'failed', code: facetErrorCode(error) });
      },
    );
    return () => {
      if (lease) releaseOnce();
      else {
        done = true;
        handle.cancel();
      }
    };
  }, [port, assetId, targetPhysicalPixels, componentRequestToken, enabled]);
  return state;
}
