// Page entry: starts the page for the shell its address names and renders it.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Root, startPage } from './app';
import './shell/app.css';

const mode = startPage(location.search);

const container = document.getElementById('root');
if (!container) throw new Error('index.html has no #root element');
createRoot(container).render(
  <StrictMode>
    <Root mode={mode} />
  </StrictMode>,
);
