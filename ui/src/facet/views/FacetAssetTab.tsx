// A workspace tab of the media engine: one asset in the quick (preview) or full (pinned)
// presentation, pinned through the workspace's tab rules.

import { useAppStore } from '../../shell';
import { LazyFacetRuntimeSurface as FacetRuntimeSurface } from './lazyRuntimeSurface';

export function FacetAssetTab({ assetId, presentation }: { assetId: string; presentation: 'quick' | 'full' }) {
  const vaultPath = useAppStore((s) => s.vaultPath);
  const serverUrl = useAppStore((s) => s.settings.serverUrl);
  const apiKey = useAppStore((s) => s.settings.apiKey);
  return (
    <FacetRuntimeSurface
      key={`${assetId}:${presentation}`}
      vaultPath={vaultPath}
      settings={{ serverUrl, apiKey }}
      shell="desktop"
      initialAssetId={assetId}
      presentation={presentation}
      onClose={() => useAppStore.getState().closeTab(`facet:v1:${presentation === 'quick' ? 'preview' : 'asset'}:${assetId}`)}
      onPinPreview={(id) => useAppStore.getState().pinFacetPreview(id)}
    />
  );
}
