// Hosts the real core for tests written against the page's `invoke`: one `quorvantis-invoke`
// process in line mode, every call a line with its own id, so asynchronous commands run
// concurrently as they do behind the desktop bridge. Answers come back by id.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const defaultBinary = resolve(dirname(fileURLToPath(import.meta.url)), '../../../build/bin/quorvantis-invoke');

// The process environment with every folder of the application moved below `home`.
export function isolatedEnvironment(home) {
  return {
    ...process.env,
    HOME: join(home, 'home'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    ASAN_OPTIONS: 'detect_leaks=0',
  };
}

export function startCoreHost(options = {}) {
  const binary = options.binary ?? process.env.QUORVANTIS_INVOKE_BIN ?? defaultBinary;
  if (!existsSync(binary)) {
    throw new Error(`quorvantis-invoke is not built at ${binary}: cmake --build build --target quorvantis-invoke`);
  }
  // A given home is another process's (a benchmark opens the indexes the app built): kept at close.
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'qv-core-'));
  const env = isolatedEnvironment(home);
  const child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let nextId = 1;
  let exited = null;
  child.on('exit', (code) => {
    exited = code;
    for (const { reject } of waiting.values()) reject(new Error(`quorvantis-invoke exited with ${code}`));
    waiting.clear();
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    let answer;
    try {
      answer = JSON.parse(line);
    } catch {
      return;
    }
    const entry = waiting.get(answer.id);
    if (!entry) return;
    waiting.delete(answer.id);
    if ('ok' in answer) entry.resolve(answer.ok);
    else entry.reject(answer.err);
  });
  return {
    home,
    invoke(cmd, args = {}) {
      if (exited !== null) return Promise.reject(new Error(`quorvantis-invoke exited with ${exited}`));
      const id = nextId++;
      return new Promise((resolvePromise, reject) => {
        waiting.set(id, { resolve: resolvePromise, reject });
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    async close() {
      if (exited === null) {
        child.stdin.end();
        await new Promise((done) => child.once('exit', done));
      }
      if (!options.home) rmSync(home, { recursive: true, force: true });
    },
  };
}

// A vault folder for one test, with the given files (vault-relative path to text).
export function createTempVault(files = {}) {
  const path = mkdtempSync(join(tmpdir(), 'qv-vault-'));
  for (const [relative, text] of Object.entries(files)) writeVaultFile(join(path, relative), text);
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

export function writeVaultFile(absolutePath, text) {
  mkdirSync(dirname(absolutePath), { recursive: true });
  writeFileSync(absolutePath, text);
}

export function readVaultBytes(absolutePath) {
  return new Uint8Array(readFileSync(absolutePath));
}

export function readVaultText(absolutePath) {
  return readFileSync(absolutePath, 'utf8');
}

export function vaultFileExists(absolutePath) {
  return existsSync(absolutePath);
}
