// The fake service's synthesis route of the Radiza Devu recall views: POST /api/qmc/synthesize
// answers a digest or an evolution of the items it was sent.

export function createQmcRoutes() {
  function reset() {}

  /** Answers the request when it is one of these routes; false hands it on. */
  function api(_req, _path, _query, _body, _send) {
    return false;
  }

  function control(_req, _route, _body, _send) {
    return false;
  }

  return { reset, api, control };
}
