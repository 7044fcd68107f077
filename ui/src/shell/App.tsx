// The main workspace. Until vault selection lands it shows the vault picker, the interface
// language switcher and the core's liveness line.
//
// Like MainStartService, this sits above the catalog and the vault picker, which both import
// the shell, so it is imported by the page entry directly and not through the shell's index.

import { LocaleSwitcher, useT } from '../i18n';
import { VaultPicker } from '../vault';
import { useAppStore } from './appStore';
import type { CorePing } from './CoreProbe';
import { useCorePing } from './useCorePing';

function CorePingLine({ ping }: { ping: CorePing }) {
  const t = useT();
  const text =
    ping.state === 'ok'
      ? t('sidebar.core_status', { token: ping.token })
      : ping.state === 'failed'
        ? t('sidebar.core_status_unreachable')
        : t('sidebar.core_status_checking');
  return (
    <p className={`core-ping core-ping--${ping.state}`} data-testid="core-ping" role="status">
      {text}
    </p>
  );
}

export function App() {
  const t = useT();
  const isLoading = useAppStore((s) => s.isLoading);
  const vaultPath = useAppStore((s) => s.vaultPath);
  const ping = useCorePing();

  return (
    <div className="app">
      <header className="app__bar">
        <span className="app__brand">{t('common.app_name')}</span>
        <LocaleSwitcher />
      </header>
      <main className="app__main">
        {isLoading ? <p className="app__loading">{t('common.loading')}</p> : vaultPath === null ? <VaultPicker /> : null}
      </main>
      <footer className="app__footer">
        <span className="app__tagline">{t('common.app_tagline')}</span>
        <CorePingLine ping={ping} />
      </footer>
    </div>
  );
}
