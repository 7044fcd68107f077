// The AI panel's calibration slot: the SELF page of the vault's isotope traits.

import { useT } from '../../i18n';

export default function CalibrationPanel() {
  const t = useT();
  return <p className="coming-soon">{t('sidebar.coming_soon')}</p>;
}
