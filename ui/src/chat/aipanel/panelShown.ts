// Whether the panel a component lives in is the one on screen: the chat stays mounted while
// another side panel is shown, and what it offers the rest of the window (its toast dock) must
// go with it.

import { createContext } from 'react';

export const PanelShownContext = createContext(true);
