// Stopping a playing video when the presented slide changes: the pause command goes only to the
// frames of the configured embed host, and names that host's origin as the message's target, so
// no other frame on the screen ever receives it.

import { videoServiceConfig } from '../surface/video';

export const pause_message = JSON.stringify({ event: 'command', func: 'pauseVideo', args: [] });

/** The embed origin when `src` is a frame of the configured embed host, else null. */
export function embedOrigin(src: string, embedHost: string = videoServiceConfig().embedHost): string | null {
  try {
    const url = new URL(src);
    return url.hostname === embedHost ? url.origin : null;
  } catch {
    return null;
  }
}

export function pauseEmbeddedVideos(root: ParentNode): number {
  let sent = 0;
  for (const frame of root.querySelectorAll('iframe')) {
    const origin = embedOrigin(frame.src);
    if (!origin || !frame.contentWindow) continue;
    frame.contentWindow.postMessage(pause_message, origin);
    sent += 1;
  }
  return sent;
}
