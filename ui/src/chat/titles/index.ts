export * from './chatTitles';
export * from './htmlArtifactMethod';
