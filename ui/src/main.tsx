// Page entry: connects to the shell, installs the catalog's console hooks, starts the main
// workspace and renders it.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installI18nPageHooks } from './i18n';
import { connectShell } from './shell';
import { App } from './shell/App';
import './shell/app.css';
import { startMainWorkspace } from './shell/MainStartService';

connectShell();
installI18nPageHooks();
void startMainWorkspace();

const container = document.getElementById('root');
if (!container) throw new Error('index.html has no #root element');
createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
