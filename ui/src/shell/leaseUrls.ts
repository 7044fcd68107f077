// The URL a page loads for a media lease. The desktop web view serves "facet-thumbnail:" and
// "facet-media:" itself; a plain browser under the loopback bridge cannot load a custom scheme,
// so there the same lease is asked of the bridge's "/__scheme/<scheme>/<host>/<path>" route,
// which hands it to the same scheme handler with this page's label.

import { readBridgeConfig } from './bridgeTypes';

const lease_schemes = new Set(['facet-thumbnail:', 'facet-media:']);

function underLoopbackBridge(): boolean {
  const injected = readBridgeConfig((globalThis as { __QUORVANTIS_BRIDGE__?: unknown }).__QUORVANTIS_BRIDGE__);
  return injected?.transport === 'http';
}

/**
 * Maps a lease URL answered by a media command to the URL to load. Anything that is not a
 * lease URL of the two media schemes is answered unchanged.
 */
export function facetLeaseUrl(url: string, loopback: boolean = underLoopbackBridge()): string {
  if (!loopback) return url;
  const match = /^([a-z-]+:)\/\/([^/?#]*)(\/[^?#]*)?([?#].*)?$/.exec(url);
  const [, schemeWithColon = '', host = ''] = match ?? [];
  if (!match || !lease_schemes.has(schemeWithColon)) return url;
  const scheme = schemeWithColon.slice(0, -1);
  const path = (match[3] ?? '/').replace(/^\/+/, '');
  return `/__scheme/${scheme}/${host}/${path}${match[4] ?? ''}`;
}
