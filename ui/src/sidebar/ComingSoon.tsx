// The one way a control says its view is not built yet: the words "Coming soon" where the
// control's figures or action would be, drawn alike on the home cards and in the core panel.
// A control that shows it is inert: choosing it changes nothing.

import { useT } from '../i18n';

export function ComingSoon() {
  const t = useT();
  return <span className="coming-soon">{t('sidebar.coming_soon')}</span>;
}
