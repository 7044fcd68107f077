// The creation service with its real HTTP transport against the fake remote service: the two
// must agree on every answer the client checks.
import { describe, expect, it } from 'vitest';
import { TEST_KEY } from '../../../../tests/support/fake-remote/server.mjs';
import { fakePng } from '../../../../tests/support/fake-remote/imageGenerate.mjs';
import { useFakeRemote } from '../../chat/testing';
import { parseFacetRun, parseFacetTransaction } from '../records';
import { FacetVaultRepository, MemoryFacetCorePort, MemoryVault } from '../repository';
import { FacetTransactionCoordinator } from '../transactions';
import { FacetCreateService, FacetOperationError, HttpFacetTaskTransport, LocalStorageFacetPendingRunStore } from '.';
import { MemoryStorage } from './facetCreateFixtures';

const root = '/vault';
const prompt = 'a lighthouse at dusk';

describe('image generation against the fake service', () => {
  const remote = useFakeRemote();

  function setup() {
    const vault = new MemoryVault(root);
    const repository = new FacetVaultRepository(root, new MemoryFacetCorePort(vault), vault.filePort(), { log: () => {}, isPrivatePath: () => false });
    const service = new FacetCreateService({
      transport: new HttpFacetTaskTransport({ serverUrl: `${remote.base}/`, apiKey: TEST_KEY }),
      repository,
      coordinator: new FacetTransactionCoordinator(repository),
      pending: new LocalStorageFacetPendingRunStore(root, new MemoryStorage()),
      decodeImage: async () => {},
      wait: () => new Promise((resolve) => setTimeout(resolve, 5)),
    });
    const runFile = () => [...vault.files.keys()].find((key) => key.includes('/facet/runs/'));
    return { vault, service, runFile };
  }

  const start = (service: FacetCreateService) => service.start({ prompt, reference: null, locale: 'en', nonce: null });

  it('commits the fake PNG under the generated folder, polling on after a dropped stream', async () => {
    await remote.control.script({ tasks: [{ name: 'image.generate', image: { drop_stream: true } }] });
    const { vault, service } = setup();
    const { run } = await start(service);
    expect(run.status).toBe('committed');
    expect(vault.files.get(`${root}/${run.output.vault_relative_path}`)).toEqual(new Uint8Array(fakePng(prompt)));
    const polls = (await remote.control.log()).filter((entry) => entry.path.endsWith('/poll'));
    expect(polls.length).toBeGreaterThan(0);
  });

  it.each([
    [{ wrong_sha256: true }, 'RESULT_SHA256_MISMATCH', 'integrity'],
    [{ oversize_length: true }, 'RESULT_TOO_LARGE', 'fetch_result'],
    [{ result_404: true }, 'RESULT_EXPIRED', 'fetch_result'],
  ])('the knob %j ends the run failed with %s at %s', async (knobs, code, stage) => {
    await remote.control.script({ tasks: [{ name: 'image.generate', image: knobs }] });
    const { vault, service, runFile } = setup();
    const error = (await start(service).catch((failure: unknown) => failure)) as FacetOperationError;
    expect(error.envelope).toMatchObject({ code, stage });
    expect(parseFacetRun(vault.text(runFile()!.slice(root.length + 1))!)).toMatchObject({ status: 'failed', error: { code } });
    expect([...vault.files.keys()].some((key) => key.includes('/Generated/'))).toBe(false);
  });

  it('quarantines the result that arrives after a confirmed cancellation', async () => {
    await remote.control.script({ tasks: [{ name: 'image.generate', image: { late_done: true, late_done_delay_ms: 20 } }] });
    const { vault, service, runFile } = setup();
    const running = start(service);
    const runId = async () => {
      for (;;) {
        const file = runFile();
        if (file && parseFacetRun(vault.text(file.slice(root.length + 1))!).status === 'running') return file;
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    };
    const file = await runId();
    const id = parseFacetRun(vault.text(file.slice(root.length + 1))!).run_id;
    expect((await service.cancel(id)).status).toBe('cancelled');
    const { run, transaction } = await running;
    expect(run.status).toBe('cancelled');
    expect(transaction.phase).toBe('quarantined');
    expect(parseFacetTransaction(vault.text(`.quorvantis/facet/transactions/${id}.md`)!).error).toMatchObject({
      code: 'LATE_RESULT_AFTER_CONFIRMED_CANCEL',
    });
    expect([...vault.files.keys()].some((key) => key.includes('/Generated/'))).toBe(false);
  });
});
