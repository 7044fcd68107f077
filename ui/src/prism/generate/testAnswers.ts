// What the generation tests share of an in-memory service: answers that settle in microtasks only,
// so once a test has let the queue drain, whatever the client does next on its own has been asked
// for; and answers a test holds until it lets them go.

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve: (value: T) => void = () => undefined;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

export function answer(body: unknown, type = 'application/json'): Response {
  const bytes = body instanceof Uint8Array ? body : new TextEncoder().encode(typeof body === 'string' ? body : JSON.stringify(body));
  return {
    ok: true,
    status: 200,
    headers: new Headers({ 'Content-Type': type }),
    json: async () => JSON.parse(new TextDecoder().decode(bytes)) as unknown,
    text: async () => new TextDecoder().decode(bytes),
    arrayBuffer: async () => bytes.slice().buffer,
  } as unknown as Response;
}
