// The panel as a default export, for the app root's lazy chat slot.
import { ChatPanel } from './ChatPanel';

export default ChatPanel;
