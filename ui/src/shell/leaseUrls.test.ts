import { describe, expect, it } from 'vitest';
import { facetLeaseUrl } from './leaseUrls';

describe('facetLeaseUrl', () => {
  it.each([
    ['facet-thumbnail://lease/abc', true, '/__scheme/facet-thumbnail/lease/abc'],
    ['facet-media://localhost/lease/abc#t=0.001', true, '/__scheme/facet-media/localhost/lease/abc#t=0.001'],
    ['facet-thumbnail://lease/abc', false, 'facet-thumbnail://lease/abc'],
    ['https://example.org/a.png', true, 'https://example.org/a.png'],
    ['blob:quorvantis://app/1', true, 'blob:quorvantis://app/1'],
  ])('%s (loopback %s) loads %s', (url, loopback, expected) => expect(facetLeaseUrl(url, loopback)).toBe(expected));
});
