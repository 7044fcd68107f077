// The Radiza Devu's conversational recall: a question in plain language, answered by the view
// that suits its hits. Opening a hit calls back with its path.

import { useT } from '../../i18n';

export function RecallPanel(_props: { readonly onOpenPath: (path: string) => void }) {
  const t = useT();
  return <p className="coming-soon">{t('sidebar.coming_soon')}</p>;
}
