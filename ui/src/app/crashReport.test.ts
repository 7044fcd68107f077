import { describe, expect, it } from 'vitest';
import { buildCrashReport, crashDetailsOf } from './crashReport';

const now = new Date('2026-03-04T05:06:07.000Z');

describe('crash report', () => {
  it('lists every item on its own line in the fixed order', () => {
    const error = new TypeError('x is undefined');
    error.stack = 'TypeError: x is undefined\n    at View (view.tsx:3)';
    const report = buildCrashReport(crashDetailsOf(error, '\n    in View\n    in App', 'Agent/1', now));
    expect(report.split('\n')).toEqual([
      'QUORVANTIS Crash Report',
      'Time: 2026-03-04T05:06:07.000Z',
      'UserAgent: Agent/1',
      '',
      'Error: TypeError: x is undefined',
      '',
      'Stack:',
      'TypeError: x is undefined',
      '    at View (view.tsx:3)',
      '',
      'Component Stack:',
      '',
      '    in View',
      '    in App',
    ]);
  });

  it.each([
    ['a thrown string', 'boom', undefined, 'Error: boom', '(no stack)', '(no component stack)'],
    ['an error without a stack', Object.assign(new Error('bad'), { stack: '' }), '  ', 'Error: Error: bad', '(no stack)', '(no component stack)'],
    ['a thrown null', null, null, 'Error: null', '(no stack)', '(no component stack)'],
  ])('%s gets the placeholders', (_name, thrown, componentStack, errorLine, stackLine, componentLine) => {
    const lines = buildCrashReport(crashDetailsOf(thrown, componentStack, 'UA', now)).split('\n');
    expect(lines[4]).toBe(errorLine);
    expect(lines[7]).toBe(stackLine);
    expect(lines[10]).toBe(componentLine);
  });
});
