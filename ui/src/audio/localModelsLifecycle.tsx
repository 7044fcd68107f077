// Starting and stopping the model service for the main window, and publishing it to the settings
// centre: the summary through the settings provider, the section and its overlay through the centre's slot.

import { registerLocalModelProvider } from '../settings';
import { LocalModelManager } from './LocalModelManager';
import { LocalModelsSection } from './LocalModelsSection';
import { localModelService, registerSettingsLocalModelsProvider, type LocalModelService } from './LocalModelService';

let stopCurrent: (() => void) | null = null;

/** Called by the application root on mount; the answer is the unmount's `stopLocalModelService`. */
export function startLocalModelService(service: LocalModelService = localModelService): () => void {
  stopCurrent?.();
  const withdrawProvider = registerSettingsLocalModelsProvider({
    getSnapshot: () => service.getSnapshot(),
    subscribe: (listener) => service.subscribe(listener),
    selectModel: (id) => service.selectModel(id),
    openManager: () => service.openManager(),
  });
  const withdrawSection = registerLocalModelProvider({
    render: () => (
      <>
        <LocalModelsSection />
        <LocalModelManager service={service} />
      </>
    ),
  });
  void service.start();
  const stop = () => {
    if (stopCurrent !== stop) return;
    stopCurrent = null;
    withdrawSection();
    withdrawProvider();
    service.dispose();
  };
  stopCurrent = stop;
  return stop;
}

export function stopLocalModelService(): void {
  stopCurrent?.();
}
