// The page watch itself, on plain pages of its own (no core needed): what it records from a page
// and its popups, how it tells an unhandled rejection from a throw, and that an undeclared fault
// fails the test while a declared one and a console error do not; and that no test file goes
// around it.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from './pageWatch';

const page_text = 'data:text/html,<!doctype html><title>watched</title><p>watched</p>';

async function openWatched(page: Page) {
  await page.goto(page_text);
}

test('records throws, rejections, React warnings and console errors of the page and of a popup', async ({ page, pageWatch }) => {
  await openWatched(page);
  await page.evaluate(() => {
    setTimeout(() => {
      throw new Error('thrown by a timer');
    });
    void Promise.reject(new Error('rejected with an error'));
    void Promise.reject('rejected with a text');
    console.error('Each child in a list should have a unique "key" prop.%s%s', ' Check the render method of `Row`.', '');
    console.error('plain console error');
    console.warn('a warning that is no React warning');
  });
  const [popup] = await Promise.all([page.waitForEvent('popup'), page.evaluate(() => void window.open('about:blank', '_blank'))]);
  await popup.evaluate(() =>
    setTimeout(() => {
      throw new Error('thrown in the popup');
    }),
  );

  const seen = () => pageWatch.findings.map(({ kind, text }) => `${kind}: ${text}`).sort();
  await expect
    .poll(seen)
    .toEqual([
      'console: plain console error',
      'exception: thrown by a timer',
      'exception: thrown in the popup',
      expect.stringMatching(/^react: Each child in a list should have a unique "key" prop\./),
      'rejection: rejected with a text',
      'rejection: rejected with an error',
    ]);
  pageWatch.allow('thrown by a timer', 'thrown in the popup', /^rejected with /, /unique "key" prop/);
});

test.describe('an undeclared fault fails the test', () => {
  // Each case ends in the watch's own failure after the body; `test.fail` turns that into a pass,
  // and the body first waits for the watch to have seen the fault, so nothing else can fail it.
  const faults: { name: string; provoke: () => void }[] = [
    {
      name: 'an uncaught exception',
      provoke: () =>
        setTimeout(() => {
          throw new Error('nobody catches this');
        }),
    },
    { name: 'an unhandled rejection', provoke: () => void Promise.reject(new Error('nobody handles this')) },
    { name: 'a React warning', provoke: () => console.error('Encountered two children with the same key, `a`.') },
  ];
  for (const { name, provoke } of faults) {
    for (const on of ['page', 'sharedPage'] as const) {
      test(`${name} on the test's ${on === 'page' ? 'own page' : "worker's shared page"}`, async ({ page, sharedPage, pageWatch }) => {
        test.fail();
        const watched = on === 'page' ? page : sharedPage;
        await openWatched(watched);
        await watched.evaluate(provoke);
        await expect.poll(() => pageWatch.findings.length).toBe(1);
      });
    }
  }
});

test("the worker's shared page reports to the test that runs at the time", async ({ sharedPage, pageWatch }) => {
  await openWatched(sharedPage);
  await sharedPage.evaluate(() => {
    console.error('said on the shared page');
    void Promise.reject(new Error('rejected on the shared page'));
  });
  await expect
    .poll(() => pageWatch.findings.map(({ kind, text }) => `${kind}: ${text}`).sort())
    .toEqual(['console: said on the shared page', 'rejection: rejected on the shared page']);
  pageWatch.allow('rejected on the shared page');
});

test('a console error alone is recorded and does not fail the test', async ({ page, pageWatch }) => {
  await openWatched(page);
  await page.evaluate(() => console.error('[Updater] Check failed: offline'));
  await expect.poll(() => pageWatch.findings.map((finding) => finding.kind)).toEqual(['console']);
});

test('every browser test file takes its test from the watch', () => {
  const folder = dirname(fileURLToPath(import.meta.url));
  const unwatched = readdirSync(folder)
    .filter((name) => name.endsWith('.test.ts'))
    .filter((name) => /import\s*\{[^}]*\btest\b[^}]*\}\s*from\s*'@playwright\/test'/.test(readFileSync(`${folder}/${name}`, 'utf8')));
  expect(unwatched).toEqual([]);
});
