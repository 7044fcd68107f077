// The projects of the open vault: the list, one project's page and one member's detail. Shown in
// the project tab of the Radiza Devu sidebar view.

import { useT } from '../i18n';

export function ProjectsView(_props: { readonly onOpenPath: (path: string) => void }) {
  const t = useT();
  return <p className="coming-soon">{t('sidebar.coming_soon')}</p>;
}
