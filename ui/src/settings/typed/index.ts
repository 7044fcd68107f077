export * from './settingIds';
export * from './settingValue';
export * from './settingDefinition';
export * from './SettingsRegistry';
export * from './settingScope';
export * from './storageAdapter';
export * from './ShellSettingsDocumentStore';
export * from './ShellStoreCompatibilityAdapter';
