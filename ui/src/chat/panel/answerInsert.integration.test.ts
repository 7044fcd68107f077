// "Insert into current document" against the real core (quorvantis-invoke in line mode): the
// insertion waits as a confirmation card and only an approval on it appends to the document.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTempVault, readVaultText, startCoreHost, writeVaultFile, type CoreHost, type TempVault } from '../../../../tests/support/core-invoke/host.mjs';
import { defaultManifest } from '../../../../tests/support/fake-remote/server.mjs';
import { createEgressGuard, RunAttachments, type HandlerEnvironment } from '../capabilities';
import { fakeCoreInvoke } from '../capabilities/testSupport';
import type { ChatMessage } from '../conversation';
import { createMemoryPendingRuns } from '../loop';
import { cardFor, decideOnCard, type RestoredCallPorts } from '../turn';
import { conversationInMemory } from '../turn/testSupport';
import { prepareDocumentInsert } from './answerInsert';
import { prepareAnswerInsert } from './messageActions';

let core: CoreHost;
let vault: TempVault;

beforeAll(async () => {
  core = startCoreHost();
  vault = createTempVault({});
  // Writes wait for the private-folder registry of the vault, as in the running application.
  await core.invoke('sanctum_registry_ensure', { vaultPath: vault.path });
  await core.invoke('cfp_refresh_sanctum_roots', { vaultPath: vault.path });
});
afterAll(async () => {
  await core.close();
  vault.remove();
});
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  writeVaultFile(`${vault.path}/notes/doc.md`, '# Doc\n\nFirst line.');
});

function environment(): HandlerEnvironment {
  return {
    vaultPath: vault.path,
    settings: { serverUrl: 'http://127.0.0.1:9', apiKey: 'k', outputLanguage: 'en' },
    invoke: fakeCoreInvoke((cmd, args) => core.invoke(cmd, args)),
    egress: createEgressGuard({ isPrivate: () => false, readText: async (path) => readVaultText(path), readBytes: async () => new Uint8Array() }),
    attachments: new RunAttachments(),
  };
}

const answerText = '  The answer, **in full**.  ';

function harness(options: { capabilities?: readonly unknown[] } = {}) {
  const messages: ChatMessage[] = [{ id: 'a1', role: 'assistant', content: answerText }];
  const saves: string[] = [];
  const pendingRuns = createMemoryPendingRuns();
  const revealed: string[] = [];
  const conversation = conversationInMemory(messages);
  const saveConversation = async () => {
    saves.push(JSON.stringify(messages[0]!.pendingConfirm?.settled ?? null));
    return '20260101_000000.md';
  };
  const restored: RestoredCallPorts = {
    pendingRuns,
    environment,
    capabilities: () => defaultManifest().capabilities,
    allowlist: () => ['quor.vault.append'],
    reveal: (path) => void revealed.push(path),
  };
  const prepare = () => {
    const prepared = prepareAnswerInsert(messages[0]!.content);
    if (!prepared.ok) throw new Error('too large');
    return prepareDocumentInsert(
      {
        conversation,
        saveConversation,
        pendingRuns,
        environment,
        capabilities: () => options.capabilities ?? defaultManifest().capabilities,
        newRunId: () => '0123456789abcdef0123456789abcdef',
      },
      messages[0]!,
      'notes/doc.md',
      prepared.text,
    );
  };
  return { messages, saves, pendingRuns, revealed, prepare, decide: { conversation, saveConversation, restored } };
}

describe('inserting an answer into the current document', () => {
  it('waits as an append card on the answer, with a pending run of step 0, and writes nothing yet', async () => {
    const h = harness();
    await h.prepare();
    const waiting = h.messages[0]!;
    expect(waiting.content).toBe(answerText);
    expect(waiting.pendingConfirm).toMatchObject({
      run_id: '0123456789abcdef0123456789abcdef',
      settled: null,
      awaiting: { capability_id: 'quor.vault.append', call_id: 'answer_insert_0123456789ab' },
    });
    expect(await h.pendingRuns.read('0123456789abcdef0123456789abcdef')).toMatchObject({
      step_n: 0,
      chat_filename: '20260101_000000.md',
      awaiting: { call_id: 'answer_insert_0123456789ab' },
    });
    const card = (await cardFor(waiting))!;
    expect(card.kind).toBe('append');
    expect(card.target).toMatchObject({ folder: 'notes', name: 'doc.md' });
    expect(card.options.map((option) => option.label)).toEqual(['chat.confirm_opt_append', 'chat.confirm_opt_no']);
    expect(card.foot).toBe('chat.confirm_foot_write');
    expect(readVaultText(`${vault.path}/notes/doc.md`)).toBe('# Doc\n\nFirst line.');
    expect(h.saves.length).toBeGreaterThan(0);
  });

  it.each([
    {
      name: "an approval appends once and keeps the answer's text",
      choice: 'approve' as const,
      removed: false,
      file: '# Doc\n\nFirst line.\n\nThe answer, **in full**.\n',
      content: answerText,
      revealed: ['notes/doc.md'],
    },
    {
      name: "“Not yet” writes nothing and keeps the answer's text",
      choice: 'decline' as const,
      removed: false,
      file: '# Doc\n\nFirst line.',
      content: answerText,
      revealed: [],
    },
    {
      name: 'an approval after the document went says why under the answer',
      choice: 'approve' as const,
      removed: true,
      file: null,
      content: /^ {2}The answer, \*\*in full\*\*\. {2}\n\n⚠️ \S/,
      revealed: [],
    },
  ])('$name', async ({ choice, removed, file, content, revealed }) => {
    const h = harness();
    await h.prepare();
    if (removed) (await import('node:fs')).rmSync(`${vault.path}/notes/doc.md`);
    const waiting = h.messages[0]!;
    const card = (await cardFor(waiting))!;
    expect(await decideOnCard(h.decide, waiting, card, choice)).toBeNull();
    const settled = h.messages[0]!;
    expect(settled.pendingConfirm!.settled).toMatchObject({ decision: choice });
    if (typeof content === 'string') expect(settled.content).toBe(content);
    else expect(settled.content).toMatch(content);
    expect(h.revealed).toEqual(revealed);
    if (file !== null) expect(readVaultText(`${vault.path}/notes/doc.md`)).toBe(file);
    expect(await h.pendingRuns.read('0123456789abcdef0123456789abcdef')).toBeNull();
    // The note is saved with the settled card; a second tap finds nothing waiting and writes nothing.
    expect(h.saves.at(-1)).not.toBe('null');
    expect(await decideOnCard(h.decide, settled, card, choice)).toBeNull();
    if (file !== null) expect(readVaultText(`${vault.path}/notes/doc.md`)).toBe(file);
  });

  it("a model's waiting append whose continuation is gone runs alone once approved and says where it saved", async () => {
    const h = harness();
    // The same enriched append, as the model's own call w1 rather than an insertion.
    await h.prepare();
    const runId = '0123456789abcdef0123456789abcdef';
    const stored = (await h.pendingRuns.read(runId))!;
    await h.pendingRuns.write({ ...stored, awaiting: { ...stored.awaiting, call_id: 'w1' }, step_n: 2 });
    const pending = h.messages[0]!.pendingConfirm!;
    h.messages[0] = {
      ...h.messages[0]!,
      content: 'I will add it.',
      pendingConfirm: { ...pending, awaiting: { ...(pending.awaiting as object), call_id: 'w1' } },
    };
    const card = (await cardFor(h.messages[0]!))!;
    expect(await decideOnCard(h.decide, h.messages[0]!, card, 'approve')).toBeNull();
    expect(h.messages[0]!.content).toBe('I will add it.\n\nSaved to notes/doc.md');
    expect(readVaultText(`${vault.path}/notes/doc.md`)).toBe('# Doc\n\nFirst line.\n\nThe answer, **in full**.\n');
    expect(h.revealed).toEqual(['notes/doc.md']);
  });

  it('without the append capability nothing waits and nothing is kept', async () => {
    const h = harness({ capabilities: defaultManifest().capabilities.filter((entry) => (entry as { id: string }).id !== 'quor.vault.append') });
    await expect(h.prepare()).rejects.toThrow(/quor\.vault\.append/);
    expect(h.messages[0]!.pendingConfirm).toBeUndefined();
    expect(h.saves).toEqual([]);
  });
});
