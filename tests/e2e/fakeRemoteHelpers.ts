// Helpers of the flows that talk to the fake remote AI service: its control routes and its log of
// every request, with each JSON body read back.
export const remote = () => process.env.QUORVANTIS_E2E_REMOTE_URL!;

export async function fake(route: string, body?: unknown): Promise<any> {
  const response = await fetch(`${remote()}/__fake/${route}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json' },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  return response.json();
}

/** The requests of `method` to `path` the fake has seen since its reset, their bodies parsed. */
export async function loggedBodies(method: string, path: string): Promise<Array<Record<string, unknown>>> {
  return ((await fake('log')) as Array<{ method: string; path: string; body: string }>)
    .filter((entry) => entry.method === method && entry.path === path)
    .map((entry) => JSON.parse(entry.body) as Record<string, unknown>);
}

export interface LoggedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  /** The body parsed as JSON, else its text (null for none). */
  body: any;
}

/** Every request the fake has seen since its reset, each body parsed when it is JSON. */
export async function loggedRequests(): Promise<LoggedRequest[]> {
  return ((await fake('log')) as Array<LoggedRequest & { body: string }>).map((entry) => {
    let body: unknown = entry.body;
    try {
      body = entry.body === '' ? null : JSON.parse(entry.body);
    } catch {
      // not JSON: kept as text
    }
    return { ...entry, body };
  });
}
