// Keeps a view mounted for its leaving animation: `present` turns true at once when `visible`
// does, and false `leaveMs` after it turns false.

import { useEffect, useState } from 'react';

export function usePresence(visible: boolean, leaveMs: number): { present: boolean; leaving: boolean } {
  const [present, setPresent] = useState(visible);
  useEffect(() => {
    if (visible) {
      setPresent(true);
      return;
    }
    const timer = setTimeout(() => setPresent(false), leaveMs);
    return () => clearTimeout(timer);
  }, [visible, leaveMs]);
  return { present: present || visible, leaving: !visible };
}
