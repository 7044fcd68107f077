// The cloud-drive check on first display: undefined while it runs (no toggle shown), then the
// folder or null.

import { useEffect, useState } from 'react';
import { findCloudContainer } from './VaultSelectionService';

export function useCloudFolder(): string | null | undefined {
  const [folder, setFolder] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void findCloudContainer().then((found) => {
      if (live) setFolder(found);
    });
    return () => {
      live = false;
    };
  }, []);
  return folder;
}
