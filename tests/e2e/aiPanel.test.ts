// The editor's inline AI against the real core and the fake remote service: Ctrl+J and an
// action on the whole note, an answer that arrives after the note was edited, the 60-second
// time-out under Playwright's clock, a private note that never leaves the device, and where the
// float stands over the note.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fixtureFolder, url } from './vaultHelpers';
import { fake, remote } from './fakeRemoteHelpers';
import { boxesMeet, boxOf } from './overlap';

const marker = 'QV-PRIVATE-MARKER-7f3a9c2e1b';
const public_note = '# Plan\n\nShip the float.\n';
const private_note = `# Secret\n\n${marker}\n`;

interface LoggedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  body: string;
}

const fakeLog = () => fake('log') as Promise<LoggedRequest[]>;
const synapseCalls = async () => (await fakeLog()).filter((entry) => entry.path === '/synapse');

let vault = { path: '', remove: () => {} };
test.beforeEach(async () => {
  vault = fixtureFolder('aipanel');
  mkdirSync(join(vault.path, 'Notes'));
  writeFileSync(join(vault.path, 'Notes', 'Plan.md'), public_note);
  // A private folder: its marker file, and the registry that trusts the marker's id.
  mkdirSync(join(vault.path, 'Private'));
  writeFileSync(join(vault.path, 'Private', 'secret.md'), private_note);
  writeFileSync(join(vault.path, 'Private', '.sanctum'), JSON.stringify({ version: 1, id: 'aipanel-private-1' }));
  mkdirSync(join(vault.path, '.quorvantis'));
  writeFileSync(
    join(vault.path, '.quorvantis', 'sanctum_registry.json'),
    JSON.stringify({ version: 1, sanctum_roots: [], sanctum_ids: ['aipanel-private-1'] }),
  );
  await fake('reset', {});
});
const api_key_item = { service: 'quorvantis', account: 'api-key' };
test.afterEach(async ({ page }) => {
  // The key lives in the run's credential store: later tests expect to start without one.
  expect(await bridgeCall(page, { kind: 'service', service: 'credentials', op: 'delete', args: api_key_item })).toMatchObject({ ok: true });
  await leaveApp(page);
  vault.remove();
});

/** Opens the vault with `relative` as the active note, the key set, and the private set loaded. */
async function openNote(page: Page, relative: string): Promise<void> {
  if (process.env.QV_E2E_CONSOLE) page.on('console', (m) => console.log('[page]', m.type(), m.text()));
  await page.addInitScript(() => {
    window.addEventListener('quorvantis:sanctum-set-ready', () => {
      (window as unknown as { __qvPrivateSetReady: boolean }).__qvPrivateSetReady = true;
    });
  });
  const path = join(vault.path, relative);
  await writeSettings(url(), { vaultPath: vault.path, editorSession: { openTabs: [path], activeFile: path } });
  expect(await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: { ...api_key_item, secret: 'test-key' } })).toMatchObject({
    ok: true,
  });
  await page.goto(url());
  await page.waitForFunction(() => (window as unknown as { __qvPrivateSetReady?: boolean }).__qvPrivateSetReady === true);
  await expect(page.getByTestId('editor-host').locator('.cm-editor')).toBeVisible();
  // The float is loaded on its own once the editor stands; its window hooks say it is there.
  await page.waitForFunction(() => typeof (window as unknown as { __synapseShowExpanded?: unknown }).__synapseShowExpanded === 'function');
}

const float = (page: Page) => page.getByTestId('synapse-float');

async function chooseFromMenu(page: Page, action: string): Promise<void> {
  await page.locator('.cm-content').click();
  await page.keyboard.press('Control+j');
  await expect(float(page)).toHaveAttribute('data-mode', 'expanded');
  await float(page).getByRole('menuitem', { name: action, exact: true }).click();
}

test('Ctrl+J Summarize with nothing selected sends the whole note; an edit before the answer keeps Accept from writing it', async ({ page }) => {
  await openNote(page, 'Notes/Plan.md');
  // The first request is held on its way to the service until the note has been edited.
  let release: () => void = () => {};
  const edited_first = new Promise<void>((done) => (release = done));
  let held = false;
  await page.route(`${remote()}/synapse`, async (route) => {
    if (!held) {
      held = true;
      await edited_first;
    }
    await route.continue();
  });
  await chooseFromMenu(page, 'Summarize');
  await expect(float(page)).toContainText('Forging...');

  await page.locator('.cm-line', { hasText: 'Ship the float.' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' Today.');
  release();
  // The buttons stand where they will stay from the answer's first frame, while its preview types out.
  const accept = float(page).getByRole('button', { name: 'Accept' });
  const first_box = await accept.boundingBox();
  await expect(page.getByTestId('synapse-preview')).toContainText('Ship the float.');
  expect(await accept.boundingBox()).toEqual(first_box);
  await accept.click();
  await expect(float(page).getByRole('alert')).toHaveText('The source changed while the AI was working. Review it and regenerate before inserting.');
  await expect(page.locator('.cm-content')).toContainText('Ship the float. Today.');

  const [sent] = await synapseCalls();
  const body = JSON.parse(sent!.body);
  expect(body).toMatchObject({ action: 'summarize', content: public_note, output_language: expect.any(String) });
  expect(body.qmc_event_id).toMatch(/^synapse_[0-9a-f]{32}$/);

  // Retry asks again about the note as it is now, and Accept then replaces the whole note.
  await float(page).getByRole('button', { name: 'Retry' }).click();
  await float(page).getByRole('button', { name: 'Accept' }).click();
  const edited = public_note.replace('Ship the float.', 'Ship the float. Today.');
  await expect(float(page)).toHaveCount(0);
  await expect.poll(() => readFileSync(join(vault.path, 'Notes', 'Plan.md'), 'utf8')).toBe(`[summarize] ${edited}`);
  expect(JSON.parse((await synapseCalls())[1]!.body).content).toBe(edited);
});

test('an answer that comes after 61 seconds shows "Timeout"', async ({ page }) => {
  await page.clock.install();
  await openNote(page, 'Notes/Plan.md');
  await fake('script', { endpoints: { synapse: [{ hang: true }] } });
  await chooseFromMenu(page, 'Summarize');
  await expect(float(page)).toContainText('Forging...');
  await expect.poll(async () => (await synapseCalls()).length).toBe(1);
  await page.clock.fastForward(61_000);
  await expect(float(page).getByRole('alert')).toHaveText('Timeout');
  await expect(float(page).getByRole('button', { name: 'Retry' })).toBeVisible();
  await expect(page.locator('.cm-content')).toContainText('Ship the float.');
});

/** Every Base64 form the marker can take, whatever its offset inside an encoded run. */
function base64Forms(text: string): string[] {
  const bytes = Buffer.from(text, 'utf8');
  return [0, 1, 2].map((offset) => {
    const encoded = Buffer.concat([Buffer.alloc(offset, 0x20), bytes]).toString('base64');
    // Drop the groups that mix in the padding bytes or the unknown bytes after the marker.
    return encoded.slice(offset === 0 ? 0 : 4, -4);
  });
}

test('Summarize and Gamma in a private note send no byte of it, raw or Base64', async ({ page }) => {
  await openNote(page, 'Private/secret.md');
  await chooseFromMenu(page, 'Summarize');
  await expect(float(page).getByRole('alert')).toHaveText('This note is Private — its content is not sent to the AI.');
  await page.keyboard.press('Escape');
  await expect(float(page)).toHaveCount(0);

  await chooseFromMenu(page, 'Gamma');
  await expect(float(page).getByRole('alert')).toHaveText('This note is Private — its content is not sent to the AI.');
  await float(page).getByRole('button', { name: 'Retry' }).click();
  await expect(float(page).getByRole('alert')).toHaveText('This note is Private — its content is not sent to the AI.');

  const log = await fakeLog();
  expect(log.filter((entry) => entry.path === '/synapse' || entry.path === '/gamma/forge')).toEqual([]);
  const everything = JSON.stringify(log);
  for (const form of [marker, ...base64Forms(marker)]) expect(everything).not.toContain(form);
  await expect(page.locator('.cm-content')).toContainText(marker);
});

/** Drags the mouse across the line holding `text`, as a user selecting it would. */
async function dragAcross(page: Page, text: string): Promise<void> {
  const line = page.locator('.cm-line', { hasText: text });
  await line.click();
  const range = await line.evaluate((element, wanted) => {
    const node = [...element.childNodes].find((child) => child.textContent?.includes(wanted))!;
    const selection = document.createRange();
    const start = node.textContent!.indexOf(wanted);
    const textNode = node.nodeType === Node.TEXT_NODE ? node : node.firstChild!;
    selection.setStart(textNode, start);
    selection.setEnd(textNode, start + wanted.length);
    const box = selection.getBoundingClientRect();
    return { left: box.left, right: box.right, y: box.top + box.height / 2 };
  }, text);
  await page.mouse.move(range.left + 1, range.y);
  await page.mouse.down();
  await page.mouse.move(range.right - 1, range.y, { steps: 5 });
  await page.mouse.move(range.right + 2, range.y);
  await page.mouse.up();
}

const planOnDisk = () => readFileSync(join(vault.path, 'Notes', 'Plan.md'), 'utf8');

test('a selection shows the minibar; Refine and Insert Below type the answer under its line', async ({ page }) => {
  await openNote(page, 'Notes/Plan.md');
  await dragAcross(page, 'Ship the float.');
  await expect(float(page)).toHaveAttribute('data-mode', 'minibar');
  await float(page).getByRole('button', { name: 'Refine' }).click();
  await expect(page.getByTestId('synapse-preview')).toHaveText('[refine] Ship the float.');
  expect(JSON.parse((await synapseCalls())[0]!.body)).toMatchObject({ action: 'refine', content: 'Ship the float.' });
  await float(page).getByRole('button', { name: 'Insert Below' }).click();
  await expect(float(page)).toHaveCount(0);
  await expect.poll(planOnDisk).toBe('# Plan\n\nShip the float.\n\n[refine] Ship the float.\n');
});

test('Gamma keeps a selection and inserts its link; an address that is not https is refused', async ({ page }) => {
  await openNote(page, 'Notes/Plan.md');
  await dragAcross(page, 'Ship the float.');
  await float(page).getByRole('button', { name: 'More' }).click();
  await float(page).getByRole('menuitem', { name: 'Gamma', exact: true }).click();
  await expect(float(page)).toContainText('✦ GAMMA PRESENTATION READY');
  await expect(float(page)).toContainText('https://gamma.invalid/deck/fake');
  const [forge] = (await fakeLog()).filter((entry) => entry.path === '/gamma/forge');
  expect(JSON.parse(forge!.body)).toEqual({ content: 'Ship the float.', mode: 'keep', slides: 10, imageRatio: 0.5, lang: 'en' });
  await float(page).getByRole('button', { name: 'Insert Link' }).click();
  await expect.poll(planOnDisk).toBe('# Plan\n\nShip the float.\n\n[Gamma Presentation](https://gamma.invalid/deck/fake)\n');

  await fake('script', { endpoints: { forge: [{ body: { gamma_url: 'http://gamma.invalid/deck/plain' } }] } });
  await chooseFromMenu(page, 'Gamma');
  await expect(float(page).getByRole('alert')).toHaveText('Gamma generation failed');
  await expect(float(page)).not.toContainText('http://gamma.invalid');
  const second = (await fakeLog()).filter((entry) => entry.path === '/gamma/forge')[1]!;
  expect(JSON.parse(second.body)).toMatchObject({ mode: 'summarize' });
  expect(planOnDisk()).not.toContain('http://gamma.invalid');
});

test('Boardroom puts recalled memory in front of the note, without a private note that matches', async ({ page }) => {
  // A private note that matches the query as well as the public one: none of it may go out.
  writeFileSync(join(vault.path, 'Private', 'plan-notes.md'), `# Plan\n\nShip the float. ${marker}\n`);
  await openNote(page, 'Notes/Plan.md');
  await chooseFromMenu(page, 'Boardroom');
  await expect(page.getByTestId('synapse-preview')).toContainText('[boardroom]');
  // The search index is built while the vault opens; ask again until recall has it.
  await expect
    .poll(
      async () => {
        const calls = await synapseCalls();
        if (calls.length > 0 && JSON.parse(calls.at(-1)!.body).content.includes('[[Plan]]')) return true;
        await float(page).getByRole('button', { name: 'Regenerate' }).click();
        await expect(page.getByTestId('synapse-preview')).toContainText('[boardroom]');
        return false;
      },
      { timeout: 20_000 },
    )
    .toBe(true);
  const content: string = JSON.parse((await synapseCalls()).at(-1)!.body).content;
  expect(content.startsWith('<memory_context>')).toBe(true);
  expect(content.endsWith(`</memory_context>\n\n${public_note}`)).toBe(true);
  const everything = JSON.stringify(await fakeLog());
  for (const form of [marker, ...base64Forms(marker), 'plan-notes']) expect(everything).not.toContain(form);
});

test('Translate opens its languages and Accept replaces the selection; the free-text input sends its prompt with the selection', async ({ page }) => {
  await openNote(page, 'Notes/Plan.md');
  await dragAcross(page, 'Ship the float.');
  await float(page).getByRole('button', { name: 'More' }).click();
  await float(page).getByRole('menuitem', { name: 'Translate', exact: true }).click();
  await float(page).getByRole('menuitem', { name: '日本語' }).click();
  await expect(page.getByTestId('synapse-preview')).toHaveText('[translate] Ship the float.');
  expect(JSON.parse((await synapseCalls())[0]!.body)).toMatchObject({ action: 'translate', content: 'Ship the float.', target_lang: 'ja' });
  await float(page).getByRole('button', { name: 'Accept' }).click();
  await expect.poll(planOnDisk).toBe('# Plan\n\n[translate] Ship the float.\n');

  await dragAcross(page, 'Plan');
  await page.keyboard.press('Control+j');
  await float(page).getByPlaceholder('Ask the Quorvant...').fill('Rewrite as a question');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('synapse-preview')).toContainText('[refine] Rewrite as a question');
  expect(JSON.parse((await synapseCalls())[1]!.body)).toMatchObject({ action: 'refine', content: 'Rewrite as a question\n\n---\n\nPlan' });
});

test('the float leaves the selected paragraph and the heading above it in view, at the top of a note and at its foot', async ({ page }) => {
  const filler = Array.from({ length: 30 }, (_, n) => `Filler paragraph ${n + 1}.`).join('\n\n');
  writeFileSync(
    join(vault.path, 'Notes', 'Long.md'),
    `# Long\n\n## First heading\n\nThe first paragraph.\n\n${filler}\n\n## Late heading\n\nThe last paragraph.\n`,
  );
  await openNote(page, 'Notes/Long.md');
  for (const { paragraph, heading, atFoot } of [
    { paragraph: 'The first paragraph.', heading: 'First heading', atFoot: false },
    { paragraph: 'The last paragraph.', heading: 'Late heading', atFoot: true },
  ]) {
    if (atFoot) {
      await page.locator('.cm-content').click();
      await page.keyboard.press('Control+End');
    }
    await dragAcross(page, paragraph);
    await expect(float(page)).toHaveAttribute('data-mode', 'minibar');
    const kept = [await boxOf(page, `.cm-line:has-text("${paragraph}")`), await boxOf(page, `.cm-line:has-text("${heading}")`)];
    const view = await boxOf(page, '.cm-scroller');
    for (const opened of ['minibar', 'expanded']) {
      if (opened === 'expanded') await float(page).getByRole('button', { name: 'More' }).click();
      await expect(float(page)).toHaveAttribute('data-mode', opened);
      const box = await boxOf(page, '[data-testid="synapse-float"]');
      expect({ paragraph, opened, covers: kept.map((line) => boxesMeet(box, line)) }).toEqual({ paragraph, opened, covers: [false, false] });
      expect(box.top >= view.top && box.bottom <= view.bottom, `${paragraph} ${opened}: the float stays in the editor's view`).toBe(true);
    }
    await page.keyboard.press('Escape');
    await expect(float(page)).toHaveCount(0);
  }
});
