// A stand-in for the public model hub, for tests only: it serves the files it is given under the
// hub's file-resolve path, honours one open-ended byte range ("bytes=N-") as a hub does, and can
// hold a download part-way until the test lets it go (to remove a model while it downloads).
// Every request is logged with its Range header. It shares no code with the application.
//
// In a test: `const hub = createFakeModelHub(); const url = await hub.listen(0);` then point
// QUORVANTIS_MODEL_HUB_URL at `url`.

import { createServer } from 'node:http';

export const REPOSITORY_PATH = '/ggerganov/whisper.cpp/resolve/main/';

export function createFakeModelHub() {
  const files = new Map();
  const holds = new Map();
  const log = [];
  const sockets = new Set();

  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://hub').pathname);
    const range = request.headers.range ?? null;
    log.push({ method: request.method, path, range });
    const name = path.startsWith(REPOSITORY_PATH) ? path.slice(REPOSITORY_PATH.length) : null;
    const body = name === null ? undefined : files.get(name);
    if (request.method !== 'GET' || body === undefined) {
      response.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': '9' });
      response.end('not found');
      return;
    }
    let start = 0;
    if (range !== null) {
      const match = /^bytes=(\d+)-$/.exec(range);
      if (!match) {
        response.writeHead(400, { 'Content-Length': '0' });
        response.end();
        return;
      }
      start = Number(match[1]);
      if (start >= body.length) {
        response.writeHead(416, { 'Content-Range': `bytes */${body.length}`, 'Content-Length': '0' });
        response.end();
        return;
      }
    }
    const rest = body.subarray(start);
    const headers = { 'Content-Type': 'application/octet-stream', 'Content-Length': String(rest.length) };
    if (range !== null) headers['Content-Range'] = `bytes ${start}-${body.length - 1}/${body.length}`;
    response.writeHead(range !== null ? 206 : 200, headers);
    const hold = holds.get(name);
    if (!hold) {
      response.end(rest);
      return;
    }
    // Sends the first bytes, then waits with the connection open until released.
    const first = Math.max(0, Math.min(rest.length, hold.afterBytes - start));
    response.write(rest.subarray(0, first));
    hold.started();
    hold.waiting.push(() => response.end(rest.subarray(first)));
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  return {
    log,
    /** Serves `bytes` as the hub file `name`. */
    setFile(name, bytes) {
      files.set(name, Buffer.from(bytes));
    },
    /** Answers 404 for `name` from now on. */
    removeFile(name) {
      files.delete(name);
    },
    /**
     * Holds every later download of `name` after `afterBytes` bytes of the file; the promise
     * settles once a download is held.
     */
    hold(name, afterBytes) {
      let started = () => {};
      const held = new Promise((resolve) => (started = resolve));
      holds.set(name, { afterBytes, started, waiting: [] });
      return held;
    },
    /** Lets every held download of `name` finish and stops holding new ones. */
    release(name) {
      const hold = holds.get(name);
      holds.delete(name);
      for (const finish of hold?.waiting ?? []) finish();
    },
    listen(port = 0) {
      return new Promise((resolve) => {
        server.listen(port, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
      });
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
