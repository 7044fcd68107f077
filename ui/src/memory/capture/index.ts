// Zevur Ovid: capturing dropped files and typed text into the vault, and the gallery of captures.

export { registerCaptureTaskPort, type CaptureTaskPort } from './captureService';
export { ZevurOvidView } from './ZevurOvidView';
