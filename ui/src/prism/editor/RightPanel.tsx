// The right panel of the deck editor: the deck-language banner, then the director, the slide
// edit tab and the deck settings tab.

import { TabBar } from '../common/Choices';
import { useT } from '../../i18n';
import { DirectorChat } from '../director/DirectorChat';
import { usePrismStore, type RightPanelTab } from '../prismStore';
import { PrismLangBanner } from '../surface/PrismLangBanner';
import { DeckSettingsTab } from '../tabs/DeckSettingsTab';
import { SlideEditTab } from '../tabs/SlideEditTab';

const tabs: ReadonlyArray<readonly [RightPanelTab, 'prism.director_tab_ai' | 'prism.editor_tab_edit' | 'prism.editor_tab_settings']> = [
  ['ai', 'prism.director_tab_ai'],
  ['edit', 'prism.editor_tab_edit'],
  ['settings', 'prism.editor_tab_settings'],
];

export function RightPanel() {
  const t = useT();
  const tab = usePrismStore((s) => s.rightPanelTab);
  return (
    <aside className="prism-right" aria-label={t('prism.editor_right_panel')}>
      <PrismLangBanner />
      <TabBar
        className="prism-right__tabs"
        tabs={tabs.map(([id, label]) => [id, t(label)] as const)}
        value={tab}
        onChange={(id) => usePrismStore.getState().setRightPanelTab(id)}
      />
      <div className="prism-right__body" role="tabpanel">
        {tab === 'ai' && <DirectorChat />}
        {tab === 'edit' && <SlideEditTab />}
        {tab === 'settings' && <DeckSettingsTab />}
      </div>
    </aside>
  );
}
