// The crash report the diagnostic screen copies for support. Its lines are a fixed technical
// format (support tooling reads them), so they are not translated.

export interface CrashDetails {
  readonly error: string;
  readonly stack: string | null;
  readonly componentStack: string | null;
  readonly userAgent: string;
  /** ISO 8601. */
  readonly time: string;
}

export function crashDetailsOf(error: unknown, componentStack: string | null | undefined, userAgent: string, now: Date): CrashDetails {
  const stack = error instanceof Error && typeof error.stack === 'string' && error.stack !== '' ? error.stack : null;
  return {
    error: error instanceof Error ? `${error.name}: ${error.message}` : String(error),
    stack,
    componentStack: componentStack === undefined || componentStack === null || componentStack.trim() === '' ? null : componentStack,
    userAgent,
    time: now.toISOString(),
  };
}

export function buildCrashReport(details: CrashDetails): string {
  return [
    'QUORVANTIS Crash Report',
    `Time: ${details.time}`,
    `UserAgent: ${details.userAgent}`,
    '',
    `Error: ${details.error}`,
    '',
    'Stack:',
    details.stack ?? '(no stack)',
    '',
    'Component Stack:',
    details.componentStack ?? '(no component stack)',
  ].join('\n');
}
