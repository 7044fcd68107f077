// A page transport over `quorvantis-invoke` in line mode: the UI's own services call the real
// dispatcher and services of one core process through JSON lines, one "id" per call, answers
// matched by id. Used by the core integration flows, which need no window.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import type { BridgeReply, BridgeRequest, Transport } from '../../ui/src/shell/bridgeTypes';

export interface InvokeProcess {
  readonly transport: Transport;
  /** A transport of the same process whose calls carry another window label. */
  as(label: string): Transport;
  stop(): Promise<void>;
}

export function startInvoke(binary: string, env: NodeJS.ProcessEnv): InvokeProcess {
  const child: ChildProcess = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const pending = new Map<number, (reply: BridgeReply) => void>();
  let next = 1;
  createInterface({ input: child.stdout! }).on('line', (line) => {
    const answer = JSON.parse(line) as { id?: number; ok?: unknown; err?: unknown };
    if (typeof answer.id !== 'number') return;
    const settle = pending.get(answer.id);
    pending.delete(answer.id);
    settle?.('ok' in answer ? { ok: true, value: answer.ok ?? null } : { ok: false, error: answer.err });
  });
  const transportFor = (label: string): Transport => ({
    send(request: BridgeRequest): Promise<BridgeReply> {
      if (request.kind !== 'invoke') return Promise.resolve({ ok: false, error: `${request.kind} is not served here` });
      const id = next++;
      return new Promise((settle) => {
        pending.set(id, settle);
        child.stdin!.write(`${JSON.stringify({ id, cmd: request.cmd, args: request.args, label })}\n`);
      });
    },
    setEventSink() {},
  });
  return {
    transport: transportFor('main'),
    as: transportFor,
    async stop() {
      child.stdin!.end();
      await new Promise((done) => child.once('exit', done));
    },
  };
}
