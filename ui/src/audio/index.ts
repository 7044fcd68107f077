export { LocalModelManager } from './LocalModelManager';
export { LocalModelsSection } from './LocalModelsSection';
export {
  getSettingsLocalModelsProvider,
  localModelService,
  LocalModelService,
  registerSettingsLocalModelsProvider,
  subscribeSettingsLocalModelsProvider,
} from './LocalModelService';
export { startLocalModelService, stopLocalModelService } from './localModelsLifecycle';
export { formatModelSize, modelIdToTier } from './localModelUtils';
export { classifyMinutesRole, readMinutesFrontMatter } from './minutesFrontMatter';
export { MinutesArchiveView } from './MinutesArchiveView';
export { useRecordingStore } from './minutesDevice';
export { useMinutesListStore } from './minutesListStore';
export { archiveAudio, sealSession, transcribeSession } from './minutesPipeline';
export { MINUTES_RECORDING_TAB } from './recordingStore';
export { RecordingTabHost } from './RecordingTabHost';
export { SidebarMinutes } from './SidebarMinutes';
export { MinutesCard } from './MinutesCard';
export { useMinutesRecordCheck } from './minutesRecordCheck';
export { useAudioStore } from './brief/audioStore';
export { AudioEngineView } from './library/AudioEngineView';
export { loadAudioWindow } from './library/libraryLoad';
export { openVaultAudioAt } from './library/player';
export { AudioCard, openAudioEngineTab } from './library/AudioCard';
