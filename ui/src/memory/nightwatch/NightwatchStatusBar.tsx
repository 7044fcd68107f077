// A one-line bar while Zidov Ovodo scans or proposals wait; when proposals wait, a click opens
// the inbox where the memory functions are shown.

import { useCountFormat, useT } from '../../i18n';
import { useNightwatchStore } from './nightwatchStore';
import './nightwatch.css';

export function NightwatchStatusBar(props: { onOpenInbox: () => void }) {
  const t = useT();
  const count = useCountFormat();
  const scanning = useNightwatchStore((s) => s.scanning);
  const waiting = useNightwatchStore((s) => s.proposals.length);
  if (!scanning && waiting === 0) return null;
  if (scanning) {
    return (
      <div className="nightwatch-status" role="status">
        {t('nightwatch.status_scanning')}
      </div>
    );
  }
  return (
    <button
      type="button"
      className="nightwatch-status"
      onClick={() => {
        useNightwatchStore.getState().requestOpenInbox();
        props.onOpenInbox();
      }}
    >
      {t(waiting === 1 ? 'nightwatch.status_waiting_one' : 'nightwatch.status_waiting', { count: count(waiting) })}
    </button>
  );
}
