// What the Vovov area shows while a part of it is still loading.

import { useT } from '../../i18n';

export function PrismLoading() {
  const t = useT();
  return (
    <div className="prism-generating" role="status">
      <p>{t('prism.prism_panel_loading')}</p>
    </div>
  );
}
