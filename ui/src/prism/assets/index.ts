export * from './assetFiles';
export * from './assetNames';
export * from './imageResolver';
export * from './assetLibrary';
export * from './importLocalImage';
