export * from './languageOptions';
export * from './definitions';
export * from './verticalCompatibilityAdapter';
export * from './promotions';
export * from './themeProjection';
export * from './languageWrites';
export * from './controllers';
export * from './uiLocaleAdapter';
