export * from './themes';
export * from './sanitize';
export * from './markdown';
export * from './video';
export * from './partialHtml';
export * from './headerFooter';
export * from './renderSlideHtml';
