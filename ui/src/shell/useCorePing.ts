// The core's liveness for a view: probed once when the view mounts.

import { useEffect, useState } from 'react';
import { probeCore, type CorePing } from './CoreProbe';

export function useCorePing(): CorePing {
  const [ping, setPing] = useState<CorePing>({ state: 'pending' });
  useEffect(() => {
    let mounted = true;
    void probeCore().then((result) => {
      if (mounted) setPing(result);
    });
    return () => {
      mounted = false;
    };
  }, []);
  return ping;
}
