// The local model provider slot: the audio UI registers its model summary here when it starts.
// Until it does, the Local Models section shows that no manager is connected.

import type { ReactNode } from 'react';
import { create } from 'zustand';

export interface LocalModelProvider {
  render(): ReactNode;
}

const useLocalModelStore = create<{ provider: LocalModelProvider | null }>()(() => ({ provider: null }));

export function registerLocalModelProvider(provider: LocalModelProvider): () => void {
  useLocalModelStore.setState({ provider });
  return () => {
    if (useLocalModelStore.getState().provider === provider) useLocalModelStore.setState({ provider: null });
  };
}

export function useLocalModelProvider(): LocalModelProvider | null {
  return useLocalModelStore((s) => s.provider);
}
