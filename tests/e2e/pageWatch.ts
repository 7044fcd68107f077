// Watches what every page and popup of a test reports while it runs: uncaught exceptions,
// unhandled promise rejections, console errors and React's development warnings. Each test file
// imports `test` and `expect` from here instead of from @playwright/test, so no page goes unwatched.
//
// A test that provokes a message on purpose (a refused microphone, a missing download...) declares
// it with `pageWatch.allow(...)`, by exact text or a narrow pattern; nothing is allowed for every
// test except the browser noise listed below. At the end of a test, an undeclared exception,
// rejection or React warning fails it; console errors are recorded (in the run's
// page-findings.txt and on the test's annotations) but do not fail it: most are the page's own
// log lines of failures a test provokes on purpose. QV_E2E_PAGE_WATCH_LOG_ONLY=1 records without
// failing anything, for a survey.
//
// QV_E2E_SLOW_WRITES=<ms> holds every write a page asks of the core (files, the settings store,
// commands that write) for that long, as a slow disk would: a survey for flows, of the page or of
// a test, that take a write for landed before it has. Flows that make many writes then need more
// than their usual time, so read its failures one by one.
//
// The shipped page is React's production build, which warns of nothing. To hear React, run the
// suite against a shell that embeds a development build: build the page with
// `NODE_ENV=development npx vite build --outDir <folder>`, configure the build with
// -DQV_UI_DIST=<folder>, build quorvantis and point QUORVANTIS_BIN at it.
import { appendFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test as base, type BrowserContext, type ConsoleMessage, type Page } from '@playwright/test';

export { expect };
export type { Page, TestInfo } from '@playwright/test';

export type FindingKind = 'exception' | 'rejection' | 'react' | 'console';

export interface Finding {
  readonly kind: FindingKind;
  readonly text: string;
  /** Where the page says it came from (script URL and line), when it says. */
  readonly where: string;
}

export interface PageWatch {
  /** Declares messages this test provokes on purpose: a string matches the whole text, a pattern any part. */
  allow(...expected: (string | RegExp)[]): void;
  /** What the pages have reported so far, declared ones included. */
  readonly findings: readonly Finding[];
}

// What Chromium says of every page of the kind, whatever the test does:
// - it asks every origin for a favicon the page never links, and the loopback server answers 404;
// - the HTML artifact preview's policy names navigate-to, which WebKit and Chromium no longer
//   know; the directive stays for the engines that do, and Chromium says it ignores it;
// - the export panel previews the print page (which carries its paginator script) in a frame that
//   runs no script on purpose, and Chromium says so for each script.
const browserNoise: readonly ((finding: Finding) => boolean)[] = [
  (f) => f.kind === 'console' && /\/favicon\.ico(?:[?#:]|$)/.test(f.where) && f.text.startsWith('Failed to load resource'),
  (f) => f.kind === 'console' && f.text === "Unrecognized Content-Security-Policy directive 'navigate-to'.",
  (f) =>
    f.kind === 'console' &&
    f.text === "Blocked script execution in 'about:srcdoc' because the document's frame is sandboxed and the 'allow-scripts' permission is not set.",
];

// React's development build reports faults in its own usage through console.error (or warn); the
// production build stays silent, so these show when the suite runs a shell that embeds a
// development build of the page. Older React prefixed them with "Warning: ".
const reactWarnings: readonly RegExp[] = [
  /^Warning: /,
  /Each child in a list should have a unique "key" prop/,
  /Encountered two children with the same key/,
  /A component is changing an? (?:un)?controlled input to be (?:un)?controlled/,
  /You provided a `(?:value|checked)` prop to a form field without an `onChange` handler/,
  /^In HTML, .* cannot (?:be a child of|contain)/,
  /cannot be a (?:child|descendant) of/,
  /Cannot update a component .* while rendering a different component/,
  /Can't perform a React state update/,
  /not wrapped in act\(/,
  /Maximum update depth exceeded/,
  /React does not recognize the `.*` prop on a DOM element/,
  /^Invalid DOM property `/,
  /^Received `.*` for a non-boolean attribute/,
  /The above error occurred in the </,
  /An error occurred in the </,
];

const failing: ReadonlySet<FindingKind> = new Set(['exception', 'rejection', 'react']);

function matches(expected: string | RegExp, text: string): boolean {
  return typeof expected === 'string' ? expected === text : expected.test(text);
}

function fromConsole(message: ConsoleMessage): Finding | null {
  const type = message.type();
  if (type !== 'error' && type !== 'warning') return null;
  const text = message.text();
  const { url, lineNumber } = message.location();
  const where = url ? `${url}:${lineNumber}` : '';
  if (reactWarnings.some((pattern) => pattern.test(text))) return { kind: 'react', text, where };
  return type === 'error' ? { kind: 'console', text, where } : null;
}

// Chromium reports an unhandled rejection as a page error, just like a throw. The page's own
// listener names the rejections first (through a tagged console line), so the page error that
// follows is told apart.
const rejectionTag = '[pageWatch unhandledrejection] ';
function reportRejections(tag: string): void {
  window.addEventListener('unhandledrejection', (event) => {
    const reason: unknown = event.reason;
    let text: string;
    try {
      text = reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : (JSON.stringify(reason) ?? String(reason));
    } catch {
      text = String(reason);
    }
    console.error(tag + text);
  });
}

function watchPage(page: Page, record: (finding: Finding) => void): void {
  const rejected: string[] = [];
  page.on('pageerror', (error) => {
    const text = error.message || String(error);
    const frame = (error.stack ?? '').split('\n').find((line) => line.trim().startsWith('at ')) ?? '';
    const rejection = rejected.indexOf(text);
    if (rejection >= 0) rejected.splice(rejection, 1);
    record({ kind: rejection >= 0 ? 'rejection' : 'exception', text, where: frame.trim().slice('at '.length) });
  });
  page.on('console', (message) => {
    if (message.text().startsWith(rejectionTag)) {
      rejected.push(message.text().slice(rejectionTag.length));
      return;
    }
    const finding = fromConsole(message);
    if (finding) record(finding);
  });
}

const write_ops: Readonly<Record<string, RegExp>> = { fs: /write|mkdir|remove|rename|copy/i, store: /^(set|save|delete)$/ };
const write_commands = /write|save|create|set_|commit|delete|remove|rename|record/i;

async function slowWrites(context: BrowserContext, ms: number): Promise<void> {
  await context.route('**/__bridge/call', async (route) => {
    let call: { kind?: string; service?: string; op?: string; cmd?: string } | null;
    try {
      call = route.request().postDataJSON();
    } catch {
      call = null;
    }
    const writes =
      (call?.kind === 'service' && (write_ops[call.service ?? '']?.test(call.op ?? '') ?? false)) ||
      (call?.kind === 'invoke' && write_commands.test(call.cmd ?? ''));
    if (writes) await new Promise((done) => setTimeout(done, ms));
    await route.fallback();
  });
}

function describe(finding: Finding): string {
  return `[${finding.kind}] ${finding.text}${finding.where ? `\n    at ${finding.where}` : ''}`;
}

async function watchContext(context: BrowserContext, record: (finding: Finding) => void): Promise<void> {
  await context.addInitScript(reportRejections, rejectionTag);
  if (process.env.QV_E2E_SLOW_WRITES) await slowWrites(context, Number(process.env.QV_E2E_SLOW_WRITES));
  for (const page of context.pages()) watchPage(page, record);
  context.on('page', (page) => watchPage(page, record));
}

// What the worker's shared page reports goes to the test running at the time.
let recordShared: ((finding: Finding) => void) | null = null;

export const test = base.extend<{ pageWatch: PageWatch }, { sharedPage: Page }>({
  // One page for the tests of a file that each start from a page already showing the app: the
  // page's start (the bundle parsed and run, the vault read) is most of such a test's time on a
  // small machine. A test that fails takes its worker down, so the next one starts on a new page.
  sharedPage: [
    async ({ browser }, use) => {
      const context = await browser.newContext();
      await watchContext(context, (finding) => recordShared?.(finding));
      await use(await context.newPage());
      await context.close();
    },
    { scope: 'worker' },
  ],
  pageWatch: [
    async ({ context }: { context: BrowserContext }, use, testInfo) => {
      const findings: Finding[] = [];
      const allowed: (string | RegExp)[] = [];
      const record = (finding: Finding) => {
        if (!browserNoise.some((noise) => noise(finding))) findings.push(finding);
      };
      await watchContext(context, record);
      recordShared = record;

      await use({
        allow: (...expected) => allowed.push(...expected),
        get findings() {
          return findings;
        },
      });

      recordShared = null;
      const undeclared = findings.filter((finding) => !allowed.some((expected) => matches(expected, finding.text)));
      if (findings.length > 0) {
        const lines = findings.map((finding) => `${undeclared.includes(finding) ? '' : '(declared) '}${describe(finding)}`);
        mkdirSync(testInfo.project.outputDir, { recursive: true });
        appendFileSync(join(testInfo.project.outputDir, 'page-findings.txt'), `## ${testInfo.titlePath.join(' › ')}\n${lines.join('\n')}\n\n`);
        for (const finding of undeclared) testInfo.annotations.push({ type: `page ${finding.kind}`, description: describe(finding) });
      }
      const faults = undeclared.filter((finding) => failing.has(finding.kind));
      if (faults.length > 0 && !process.env.QV_E2E_PAGE_WATCH_LOG_ONLY) {
        throw new Error(`The page reported what this test does not declare:\n${faults.map(describe).join('\n')}`);
      }
    },
    { auto: true },
  ],
});
