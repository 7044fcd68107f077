// Catches a rendering failure anywhere below the page root and shows a diagnostic screen in its
// place, with a report the user can copy for support.

import { Component, type ErrorInfo, type ReactNode } from 'react';
import { useT } from '../i18n';
import { buildCrashReport, crashDetailsOf, type CrashDetails } from './crashReport';

interface ErrorBoundaryState {
  readonly details: CrashDetails | null;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { details: null };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { details: crashDetailsOf(error, null, navigator.userAgent, new Date()) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[QUORVANTIS CRASH]', error, info.componentStack);
    this.setState({ details: crashDetailsOf(error, info.componentStack, navigator.userAgent, new Date()) });
  }

  override render(): ReactNode {
    return this.state.details === null ? this.props.children : <CrashScreen details={this.state.details} />;
  }
}

async function copyReport(report: string, copied: string, manual: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(report);
    alert(copied);
  } catch {
    prompt(manual, report);
  }
}

function CrashScreen({ details }: { details: CrashDetails }) {
  const t = useT();
  const report = buildCrashReport(details);
  return (
    <div className="crash-screen" role="alert">
      <h1>{t('app.crash_title')}</h1>
      <p>{t('app.crash_body')}</p>
      <div className="crash-screen__actions">
        <button type="button" onClick={() => location.reload()}>
          {t('app.crash_restart')}
        </button>
        <button type="button" onClick={() => void copyReport(report, t('app.crash_copied'), t('app.crash_copy_manually'))}>
          {t('app.crash_copy_report')}
        </button>
      </div>
      <h2>{t('app.crash_section_error')}</h2>
      <pre>{details.error}</pre>
      <h2>{t('app.crash_section_stack')}</h2>
      <pre>{details.stack ?? t('app.crash_no_stack')}</pre>
      {details.componentStack !== null && (
        <>
          <h2>{t('app.crash_section_component_stack')}</h2>
          <pre>{details.componentStack}</pre>
        </>
      )}
      <footer className="crash-screen__footer">
        {details.userAgent} · {details.time}
      </footer>
    </div>
  );
}
