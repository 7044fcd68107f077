// Projects end to end from the memory card's Projects tab against the real core: a project made
// and filled through its page, a member moved outside the app found again by its content, the
// project deleted with its stamps taken off, a member's detail, a conversation of the project
// opened in the chat, the assistant's project lookup in a turn, outside files dropped on a
// project, and the file tree's "Add to project". Ledgers, stamps and files are read back from the
// vault on disk.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Locator } from '@playwright/test';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { typeMessage } from './chatHelpers';
import { fake, loggedBodies, remote } from './fakeRemoteHelpers';
import { dropFiles, fixtureFolder, showFiles, treeRow, url } from './vaultHelpers';

// The UI's own YAML reader, so the test reads the files as the application does.
const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../../ui');
const { parse } = createRequire(join(ui, 'package.json'))('yaml') as {
  parse: (text: string, options?: object) => any;
};

// A 1×1 transparent PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
const plan = '---\ntitle: The plan\n---\n\n# Plan\n\nBook the ferry.\n';
const packing = '# Packing\n\nSocks and a map.\n';

let vault = { path: '', remove: () => {} };
test.beforeEach(async () => {
  await fake('reset', {});
  vault = fixtureFolder('projects-view');
  mkdirSync(join(vault.path, 'Journey'));
  writeFileSync(join(vault.path, 'Journey', 'Plan.md'), plan);
  writeFileSync(join(vault.path, 'Journey', 'Packing.md'), packing);
  writeFileSync(join(vault.path, 'Journey', 'map.png'), png);
  mkdirSync(join(vault.path, 'Elsewhere'));
  mkdirSync(join(vault.path, 'Diary'));
  writeFileSync(join(vault.path, 'Diary', '.sanctum'), 'not a marker');
  writeFileSync(join(vault.path, 'Diary', 'Today.md'), '# Today\n');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

/** Opens the vault in English, memory off, with the fake service's key stored. */
async function openVault(page: Page) {
  await leaveApp(page);
  const key = { service: 'quorvantis', account: 'api-key', secret: 'test-key' };
  expect(
    (
      await bridgeCall(url(), {
        kind: 'service',
        service: 'credentials',
        op: 'set',
        args: key,
      })
    ).ok,
  ).toBe(true);
  await writeSettings(url(), {
    vaultPath: vault.path,
    memoryMode: 'off',
    editorSession: { openTabs: [], activeFile: null },
  });
  await bridgeCall(url(), {
    kind: 'invoke',
    cmd: 'set_ui_locale',
    args: { locale: 'en' },
  });
  await page.goto(url());
  await expect(page.getByTestId('vault-title')).toBeVisible();
}

async function showProjects(page: Page) {
  await page.getByTestId('card-memory').click();
  await page.getByRole('tab', { name: 'Projects' }).click();
  return page.getByTestId('projects-view');
}

const frontMatter = (relative: string) => {
  const match = /^---\n([\s\S]*?)\n---\n/.exec(readFileSync(join(vault.path, relative), 'utf8'));
  return match ? parse(match[1]!) : null;
};
const ledgerFolder = () => join(vault.path, '.quorvantis', 'projects');
const ledgers = () =>
  existsSync(ledgerFolder())
    ? readdirSync(ledgerFolder())
        .filter((name) => name.endsWith('.yaml'))
        .map((name) => parse(/^---\n([\s\S]*?)\n---\n/.exec(readFileSync(join(ledgerFolder(), name), 'utf8'))![1]!, { version: '1.1' }))
    : [];

/** The project "Trip" as its ledger and stamp leave it: the map as its file, the plan as its note. */
function writeTripProject(id: string) {
  mkdirSync(ledgerFolder(), { recursive: true });
  writeFileSync(
    join(ledgerFolder(), `${id}.yaml`),
    `---\nid: ${id}\ntitle: Trip\ncreated_at: "2026-01-01T00:00:00.000Z"\nupdated_at: "2026-01-01T00:00:00.000Z"\nmembers:\n  files:\n    - Journey/map.png\n---\n\n`,
  );
  writeFileSync(join(vault.path, 'Journey', 'Plan.md'), `---\ntitle: The plan\nuser:projects:\n  - ${id}\n---\n\n# Plan\n`);
}

async function createProject(page: Page, title: string) {
  const view = page.getByTestId('projects-view');
  await view.getByRole('button', { name: '＋ New project' }).click();
  const field = view.getByPlaceholder('New project');
  await expect(field).toBeFocused();
  await field.pressSequentially(title, { delay: 100 });
  await field.press('Enter');
  await expect(view.getByTestId('project-card').filter({ hasText: title })).toBeVisible();
  await expect.poll(() => ledgers().length).toBe(1);
  return ledgers()[0]!.id as string;
}

const boundary = (page: Page) => page.getByTestId('project-boundary');

async function addJourneyFolder(page: Page) {
  await page.getByRole('button', { name: '＋ Add folder' }).click();
  const picker = page.getByRole('group', {
    name: 'Pick a folder to stamp into this project',
  });
  await expect(picker.getByPlaceholder('Filter folders…')).toBeFocused();
  await expect(picker.getByRole('button', { name: 'Diary' })).toHaveCount(0);
  await picker.getByPlaceholder('Filter folders…').pressSequentially('jour', { delay: 100 });
  await expect(picker.getByRole('button', { name: 'Elsewhere' })).toHaveCount(0);
  await picker.getByRole('button', { name: 'Journey' }).click();
  await expect(picker).toBeHidden();
}

test('a project made from the Projects tab takes a folder, follows a moved file, and leaves every file when deleted', async ({ page }) => {
  await openVault(page);
  const view = await showProjects(page);
  await expect(view.getByText('No projects yet', { exact: true })).toBeVisible();

  const id = await createProject(page, 'Trip');
  expect(ledgers()[0]).toMatchObject({ title: 'Trip', members: { files: [] } });
  await view.getByRole('button', { name: /^Trip/ }).click();
  await expect(view.getByRole('button', { name: '‹ Projects · Trip' })).toBeVisible();
  await expect(boundary(page)).toHaveText('This project · 0 documents + 0 attachments · the AI answers only from these');
  await expect(view.getByText('No members yet')).toBeVisible();

  await addJourneyFolder(page);
  await expect(boundary(page)).toHaveText('This project · 2 documents + 1 attachments · the AI answers only from these');
  expect(frontMatter('Journey/Plan.md')).toEqual({
    title: 'The plan',
    'user:projects': [id],
  });
  expect(frontMatter('Journey/Packing.md')).toEqual({ 'user:projects': [id] });
  expect(readFileSync(join(vault.path, 'Journey', 'Plan.md'), 'utf8')).toMatch(/\n---\n\n# Plan\n\nBook the ferry\.\n$/);
  const [filled] = ledgers();
  expect(filled.members.files).toEqual([
    expect.objectContaining({
      path: 'Journey/map.png',
      content_hash: expect.stringMatching(/^[0-9a-f]{64}$/),
    }),
  ]);
  expect(filled.provenance['Journey/map.png']).toMatchObject({
    by: 'you',
    via: 'folder',
  });
  const member = view.locator('[data-testid="project-member"][data-path="Journey/map.png"]');
  await expect(member).toContainText('You · via a folder');

  // Moved outside the app: found again by its content, shown at once, written back shortly after.
  renameSync(join(vault.path, 'Journey', 'map.png'), join(vault.path, 'Elsewhere', 'map.png'));
  await view.getByRole('button', { name: '‹ Projects · Trip' }).click();
  await view.getByRole('button', { name: /^Trip/ }).click();
  await expect(view.locator('[data-testid="project-member"][data-path="Elsewhere/map.png"]')).toBeVisible();
  await expect(boundary(page)).toHaveText('This project · 2 documents + 1 attachments · the AI answers only from these');
  await expect.poll(() => ledgers()[0]?.members.files.map((file: { path: string }) => file.path)).toEqual(['Elsewhere/map.png']);
  expect(ledgers()[0].members.files[0].content_hash).toBe(filled.members.files[0].content_hash);
  expect(Object.keys(ledgers()[0].provenance).sort()).toEqual(['Elsewhere/map.png', 'Journey/Packing.md', 'Journey/Plan.md']);

  await view.getByRole('button', { name: '‹ Projects · Trip' }).click();
  await view.getByRole('button', { name: 'Project actions' }).click();
  await view.getByRole('menuitem', { name: 'Delete' }).click();
  const dialog = page.getByRole('dialog', { name: 'Delete this project?' });
  await expect(dialog).toContainText('The project grouping is removed. Your files stay in your vault — nothing is deleted.');
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await expect(dialog).toBeHidden();
  await expect(view.getByText('No projects yet', { exact: true })).toBeVisible();
  expect(ledgers()).toEqual([]);
  expect(readFileSync(join(vault.path, 'Journey', 'Plan.md'), 'utf8')).toBe(plan);
  expect(readFileSync(join(vault.path, 'Journey', 'Packing.md'), 'utf8')).toBe(packing);
  expect(readFileSync(join(vault.path, 'Elsewhere', 'map.png'))).toEqual(png);
});

test('a project of a vault without any file opens to its empty page', async ({ page }) => {
  vault.remove();
  vault = fixtureFolder('projects-empty');
  await openVault(page);
  const view = await showProjects(page);
  await createProject(page, 'Blank');
  await view.getByRole('button', { name: /^Blank/ }).click();
  await expect(boundary(page)).toHaveText('This project · 0 documents + 0 attachments · the AI answers only from these');
  await expect(view.getByText('No members yet')).toBeVisible();
  await expect(view.getByText('Loading…')).toHaveCount(0);
});

test('a member opens in its detail, and a conversation of the project opens in the chat', async ({ page }) => {
  await openVault(page);
  const view = await showProjects(page);
  const id = await createProject(page, 'Trip');
  mkdirSync(join(vault.path, 'QUORVANTIS', 'history'), { recursive: true });
  writeFileSync(
    join(vault.path, 'QUORVANTIS', 'history', '20260105_093000.md'),
    `---\ncreated: 2026-01-05T09:30:00.000Z\ntitle: "Packing talk"\nmode: auto\ncontext_session_id: "ctxs_${'a'.repeat(32)}"\nuser:projects:\n  - ${id}\nproject_history_epoch: 0\n---\n\n## User\nWhat should I pack?\n\n## Assistant\nSocks and a map.\n\n`,
  );
  writeFileSync(
    join(vault.path, 'QUORVANTIS', 'history', '20260106_100000.md'),
    '---\ncreated: 2026-01-06T10:00:00.000Z\ntitle: "Elsewhere talk"\n---\n\n## User\nHi\n',
  );

  await view.getByRole('button', { name: /^Trip/ }).click();
  await addJourneyFolder(page);
  await expect(boundary(page)).toHaveText('This project · 2 documents + 1 attachments · the AI answers only from these');

  await view
    .locator('[data-testid="project-member"][data-path="Journey/Plan.md"]')
    .getByRole('button', { name: /Plan\.md/ })
    .click();
  const detail = page.getByTestId('member-detail');
  await expect(detail.getByText('What this is')).toBeVisible();
  await expect(detail.getByText('Journey/Plan.md', { exact: true })).toBeVisible();
  await expect(detail.getByRole('heading', { name: 'Plan' })).toBeVisible();
  await expect(detail.getByText('Book the ferry.')).toBeVisible();
  await detail.getByRole('button', { name: '‹ Back' }).click();
  await expect(detail).toBeHidden();

  const sessions = view.getByTestId('project-session');
  await expect(sessions).toHaveCount(1);
  await expect(sessions).toHaveText(/Packing talk\s*2026-01-05 · 1 turns/);
  await sessions.getByRole('button').click();
  await expect(page.locator('.chat-message--user').last()).toContainText('What should I pack?');
  await expect(page.locator('.chat-message--assistant').last()).toContainText('Socks and a map.');
});

test('a conversation of the project reads its members and is refused a file outside it', async ({ page }) => {
  const id = 'proj-5d2c7a10-8e4b-4f3a-b1c6-2a9d8e7f6c5b';
  writeTripProject(id);
  writeFileSync(join(vault.path, 'Elsewhere', 'Out.md'), '# Out\n\nNot part of the trip.\n');
  mkdirSync(join(vault.path, 'QUORVANTIS', 'history'), { recursive: true });
  writeFileSync(
    join(vault.path, 'QUORVANTIS', 'history', '20260105_093000.md'),
    `---\ncreated: 2026-01-05T09:30:00.000Z\ntitle: "Packing talk"\nmode: auto\ncontext_session_id: "ctxs_${'b'.repeat(32)}"\nuser:projects:\n  - ${id}\nproject_history_epoch: 0\n---\n\n## User\nWhat should I pack?\n\n## Assistant\nSocks and a map.\n\n`,
  );
  await openVault(page);
  const view = await showProjects(page);
  await view.getByRole('button', { name: /^Trip/ }).click();
  await view.getByTestId('project-session').getByRole('button').click();
  await expect(page.locator('.chat-message--assistant').last()).toContainText('Socks and a map.');

  const answer = () => page.locator('.chat-message--assistant').last().locator('.chat-answer').last();
  await typeMessage(page, '/fake steps Elsewhere/Out.md');
  await expect(answer()).toHaveText('I could not read Elsewhere/Out.md.');
  const reads = (await loggedBodies('POST', '/api/task/submit-async'))
    .flatMap((body) => ((body.params as { tool_results?: unknown[] }).tool_results ?? []) as Array<{ capability_id?: string }>)
    .filter((entry) => entry.capability_id === 'quor.vault.read');
  expect(reads).toHaveLength(1);
  expect(JSON.stringify(reads[0])).toContain('OutsideProjectBoundary');
  await typeMessage(page, '/fake steps Journey/Plan.md');
  await expect(answer()).toHaveText('I read Journey/Plan.md.');
});

test('a turn that asks for the project gets its members back', async ({ page }) => {
  const id = 'proj-0b7e3c52-5c1d-4a0e-9d59-3a1e2f4b6c7d';
  writeTripProject(id);
  // The service's policy offers the project lookup to the model.
  const policy = await fetch(`${remote()}/api/foundry/policy`, {
    headers: { Authorization: 'Bearer test-key' },
  }).then((response) => response.json());
  await fake('policy', {
    ...policy,
    orchestration: {
      ...policy.orchestration,
      model_allowlist: [...policy.orchestration.model_allowlist, 'quor.project.resolve'],
    },
  });
  await openVault(page);
  const step = (step_n: number, text: string, requests: unknown[]) => ({
    name: 'chat.turn',
    step_n,
    frames: [{ frame: { type: 'text', content: text } }],
    final: {
      status: 'done',
      result: {
        outcome: requests.length > 0 ? 'requires_action' : 'completed',
        response_text: text,
        tool_requests: requests,
      },
    },
  });
  await fake('script', {
    tasks: [
      step(1, 'Looking at the project.', [
        {
          call_id: 'call_p1',
          capability_id: 'quor.project.resolve',
          arguments: { project_id: id },
        },
      ]),
      step(2, 'The project holds a plan and a map.', []),
    ],
  });
  const input = page.getByPlaceholder('Ask the Quorvant…');
  await input.click();
  await page.keyboard.type('What is in Trip?', { delay: 100 });
  await page.keyboard.press('Enter');
  await expect(page.locator('.chat-message--assistant').last()).toContainText('The project holds a plan and a map.');

  const submits = ((await fake('log')) as Array<{ method: string; path: string; body: string }>)
    .filter((entry) => entry.method === 'POST' && entry.path === '/api/task/submit-async')
    .map((entry) => JSON.parse(entry.body))
    .filter((body) => body?.name === 'chat.turn');
  expect(submits.map((body) => body.step_n)).toEqual([1, 2]);
  expect(submits[1].params.tool_results[0]).toMatchObject({
    call_id: 'call_p1',
    result: {
      status: 'ok',
      output: {
        project_id: id,
        title: 'Trip',
        filters: {},
        members: {
          md: ['Journey/Plan.md'],
          files: ['Journey/map.png'],
          derived_md: [],
        },
        missing: [],
        blocked_private: 0,
        counts: { documents: 1, attachments: 1 },
      },
    },
  });
});

test('the file tree adds a folder to a new project, and a private file to none', async ({ page }) => {
  await openVault(page);
  await showFiles(page);
  await treeRow(page, join(vault.path, 'Journey')).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Add to project' }).click();
  let sheet = page.getByRole('dialog', { name: 'Add to project' });
  await expect(sheet).toContainText('3 files');
  await sheet.getByRole('button', { name: '＋ New project' }).click();
  await sheet.getByPlaceholder('New project').pressSequentially('Trip', { delay: 100 });
  await sheet.getByPlaceholder('New project').press('Enter');
  await expect(sheet.getByRole('status')).toHaveText('Added to “Trip”');
  await expect(sheet).toBeHidden();
  const [project] = ledgers();
  expect(project.members.files.map((file: { path: string }) => file.path)).toEqual(['Journey/map.png']);
  expect(frontMatter('Journey/Packing.md')).toEqual({
    'user:projects': [project.id],
  });

  await treeRow(page, join(vault.path, 'Diary')).click();
  await treeRow(page, join(vault.path, 'Diary', 'Today.md')).click({
    button: 'right',
  });
  await page.getByRole('menuitem', { name: 'Add to project' }).click();
  sheet = page.getByRole('dialog', { name: 'Add to project' });
  await expect(sheet).toContainText('1 files');
  await sheet.getByRole('button', { name: 'Trip' }).click();
  await expect(sheet.getByRole('status')).toHaveText('Nothing added (private files stay out)');
  await expect(sheet).toBeHidden();
  expect(readFileSync(join(vault.path, 'Diary', 'Today.md'), 'utf8')).toBe('# Today\n');
  expect(ledgers()[0].provenance['Diary/Today.md']).toBeUndefined();
});

test('files dropped on a project page from outside the vault land in Imports and join as dragged in', async ({ page }) => {
  const outside = fixtureFolder('projects-outside');
  try {
    writeFileSync(join(outside.path, 'photo.jpg'), png);
    await openVault(page);
    const view = await showProjects(page);
    await createProject(page, 'Trip');
    await view.getByRole('button', { name: /^Trip/ }).click();
    await expect(boundary(page)).toHaveText('This project · 0 documents + 0 attachments · the AI answers only from these');
    await dropFiles(
      page,
      [join(outside.path, 'photo.jpg'), join(vault.path, 'Journey', 'Plan.md'), join(vault.path, 'Diary', 'Today.md')],
      page.getByTestId('project-page'),
    );
    await expect(boundary(page)).toHaveText('This project · 1 documents + 1 attachments · the AI answers only from these');
    await expect(view.locator('[data-testid="project-member"][data-path="Imports/photo.jpg"]')).toContainText('You · dragged in');
    expect(readFileSync(join(vault.path, 'Imports', 'photo.jpg'))).toEqual(png);
    expect(readFileSync(join(outside.path, 'photo.jpg'))).toEqual(png);
    expect(ledgers()[0].provenance).toEqual({
      'Imports/photo.jpg': expect.objectContaining({ by: 'you', via: 'drag' }),
      'Journey/Plan.md': expect.objectContaining({ by: 'you', via: 'drag' }),
    });
    expect(readFileSync(join(vault.path, 'Diary', 'Today.md'), 'utf8')).toBe('# Today\n');
  } finally {
    outside.remove();
  }
});

/**
 * Whether the member rows drawn cover the scroller's visible height: rows the list placed for
 * the wrong part of the page leave the view blank. Rows are taken where the scroller shows the
 * list only.
 */
function rowsCoverView(page: Page) {
  return page.evaluate(() => {
    const view = document.querySelector('[data-testid="projects-view"]')!.getBoundingClientRect();
    const lists = [...document.querySelectorAll('.project-audit__list--virtual')].map((list) => list.getBoundingClientRect());
    const rows = [...document.querySelectorAll('[data-testid="project-member"]')].map((row) => row.parentElement!.getBoundingClientRect());
    return lists.every((list) => {
      const top = Math.max(list.top, view.top);
      const bottom = Math.min(list.bottom, view.bottom);
      for (let y = top + 1; y < bottom - 1; y += 8) if (!rows.some((row) => row.top <= y && y <= row.bottom)) return false;
      return true;
    });
  });
}

test('a project of many members scrolls its rows into view, keeps the focused one, and comes back to it from a detail', async ({ page }) => {
  const id = 'proj-3e1f0a9c-7b2d-4c6e-8f10-5a4b3c2d1e0f';
  const fileCount = 400;
  mkdirSync(join(vault.path, 'Notes'));
  for (let n = 0; n < 40; n++) {
    writeFileSync(join(vault.path, 'Notes', `note-${String(n).padStart(2, '0')}.md`), `---\nuser:projects:\n  - ${id}\n---\n\n# Note ${n}\n`);
  }
  mkdirSync(join(vault.path, 'Box'));
  const files = Array.from({ length: fileCount }, (_, n) => `Box/file-${String(n).padStart(3, '0')}.txt`);
  const members = files.flatMap((path, n) => {
    const bytes = `line ${n}\n`;
    writeFileSync(join(vault.path, path), bytes);
    return [`    - path: ${path}`, `      content_hash: ${createHash('sha256').update(bytes).digest('hex')}`];
  });
  mkdirSync(ledgerFolder(), { recursive: true });
  writeFileSync(
    join(ledgerFolder(), `${id}.yaml`),
    `---\nid: ${id}\ntitle: Archive\ncreated_at: "2026-01-01T00:00:00.000Z"\nupdated_at: "2026-01-01T00:00:00.000Z"\nmembers:\n  files:\n${members.join('\n')}\n---\n\n`,
  );
  await openVault(page);
  const view = await showProjects(page);
  await view.getByRole('button', { name: /^Archive/ }).click();
  await expect(boundary(page)).toHaveText(`This project · 40 documents + ${fileCount} attachments · the AI answers only from these`);
  // The first opening records each member's observation; the page is read once that settled.
  await expect.poll(() => (readFileSync(join(ledgerFolder(), `${id}.yaml`), 'utf8').match(/byte_length/g) ?? []).length).toBe(fileCount);

  const row = (path: string) => view.locator(`[data-testid="project-member"][data-path="${path}"]`);
  const wholeInView = async (member: Locator) =>
    (await member.count()) > 0 &&
    (await member.evaluate((element) => {
      const shown = element.closest('[data-testid="projects-view"]')!.getBoundingClientRect();
      const box = element.getBoundingClientRect();
      return box.top >= shown.top && box.bottom <= shown.bottom;
    }));
  const last = row(files[fileCount - 1]!);
  await expect(row('Notes/note-00.md')).toBeVisible();
  await expect(last).toHaveCount(0);

  // Folding the documents moves the files up under their header.
  await view.getByRole('button', { name: /^Documents/ }).click();
  await expect(row('Notes/note-00.md')).toHaveCount(0);
  await expect.poll(() => rowsCoverView(page)).toBe(true);
  const header = await view.getByRole('button', { name: /^Attachments/ }).boundingBox();
  const first = await row(files[0]!).boundingBox();
  expect(first!.y - (header!.y + header!.height)).toBeGreaterThanOrEqual(0);
  expect(first!.y - (header!.y + header!.height)).toBeLessThan(12);

  // A row keeps the keyboard focus while the list scrolls far away from it.
  await row(files[0]!)
    .getByRole('button', { name: /file-000\.txt/ })
    .focus();
  await view.hover();
  const wheelToLast = async () => {
    for (let step = 0; step < 60 && !(await wholeInView(last)); step++) {
      await page.mouse.wheel(0, 600);
      await expect.poll(() => rowsCoverView(page)).toBe(true);
    }
    await expect(last).toBeInViewport();
  };
  await wheelToLast();
  await page.keyboard.press('Tab');
  await expect(row(files[0]!).getByRole('button', { name: 'Remove' })).toBeFocused();

  // Unfolded again, the documents push the files down: scrolling down still finds every screen drawn.
  await page.mouse.wheel(0, -4000);
  await view.getByRole('button', { name: /^Documents/ }).click();
  await expect(row('Notes/note-00.md')).toBeVisible();
  await wheelToLast();

  // A member's detail opens at the top of the view; its back button returns to the row.
  await row(files[fileCount - 2]!)
    .getByRole('button', { name: /file-398\.txt/ })
    .click();
  const detail = page.getByTestId('member-detail');
  await expect(detail.getByRole('button', { name: '‹ Back' })).toBeInViewport();
  await expect(detail.getByText('line 398')).toBeVisible();
  await detail.getByRole('button', { name: '‹ Back' }).click();
  await expect(row(files[fileCount - 2]!)).toBeInViewport();
  // The keyboard goes on from where the detail was opened, and from the card once the page is left.
  await expect(row(files[fileCount - 2]!).getByRole('button', { name: /file-398\.txt/ })).toBeFocused();
  await view.getByRole('button', { name: '‹ Projects · Archive' }).click();
  await expect(view.getByRole('button', { name: /^Archive/ })).toBeFocused();
});
