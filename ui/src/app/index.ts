// The application root: what the page entry imports. Nothing else imports the root.

export { startPage } from './pageStart';
export { Root } from './Root';
export { readWindowMode, type WindowMode } from './windowMode';
