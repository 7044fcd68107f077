// How the end-to-end runs start Debian's chromium; a test file that needs more switches (the fake
// microphone, for one) extends these rather than restating them.
export const chromium_executable = process.env.QUORVANTIS_CHROMIUM ?? '/usr/bin/chromium';

export const chromium_args = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
