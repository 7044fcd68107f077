// The update client: a silent check after start, manual checks from the menu, download and
// installation with progress, classified errors with at most three automatic retries, and the
// store the toast shows.
//
// States: idle → checking → (available | idle | error, or checking with a countdown);
// available → downloading → (ready | error, or downloading with a countdown); ready → restart
// or dismiss; error → retry or dismiss; dismiss returns to idle from any state. Timers are
// cancelled before any new retry is scheduled, so at most one retry is pending.

import { t } from '../i18n';
import { classifyUpdateError, session_expired_error, type UpdateError } from './updateErrors';
import type { AvailableUpdate, DownloadEvent, UpdaterPort } from './updaterPort';
import { useUpdaterStore } from './updaterStore';

export const silent_check_delay_ms = 10_000;
export const manual_check_debounce_ms = 60_000;
export const max_automatic_retries = 3;
export const retry_delays_ms: readonly number[] = [2000, 5000, 15_000];

export interface UpdaterClock {
  now(): number;
}

export class UpdaterClient {
  private held: AvailableUpdate | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private countdownTimer: ReturnType<typeof setInterval> | null = null;
  private silentCheckArmed = false;

  constructor(
    private readonly port: UpdaterPort,
    private readonly clock: UpdaterClock = Date,
  ) {}

  private get store() {
    return useUpdaterStore.getState();
  }

  /** Arms the silent check once; later calls do nothing. */
  armSilentCheck(): void {
    if (this.silentCheckArmed) return;
    this.silentCheckArmed = true;
    setTimeout(() => void this.check(false), silent_check_delay_ms);
  }

  async check(manual: boolean, automaticRetry = false): Promise<void> {
    const { lastCheckedAt, status } = this.store;
    if (manual && lastCheckedAt !== null && this.clock.now() - lastCheckedAt < manual_check_debounce_ms) return;
    if (!automaticRetry && (status === 'checking' || status === 'downloading')) return;

    this.store.setStatus('checking');
    this.store.markChecked(this.clock.now());
    let found: AvailableUpdate | null;
    try {
      found = await this.port.check();
    } catch (err) {
      console.error('[Updater] Check failed:', err);
      this.fail(classifyUpdateError(err), () => void this.check(false, true));
      return;
    }
    this.cancelTimers();
    this.store.clearError();
    this.store.resetRetry();
    this.held = found;
    if (found === null) {
      this.store.setStatus('idle');
      if (manual) await this.showLatestVersion();
      return;
    }
    this.store.setUpdateInfo({ version: found.version, notes: found.notes, date: found.date, contentLength: null });
    this.store.setStatus('available');
  }

  async downloadAndInstall(): Promise<void> {
    if (this.held === null) {
      this.store.setError(session_expired_error);
      return;
    }
    if (this.store.status !== 'downloading') this.store.setStatus('downloading');
    this.store.setProgress(0, 0);
    let received = 0;
    let total: number | null = null;
    const onEvent = (event: DownloadEvent) => {
      switch (event.event) {
        case 'Started': {
          total = event.contentLength !== null && event.contentLength > 0 ? event.contentLength : null;
          const info = this.store.updateInfo;
          if (info !== null) this.store.setUpdateInfo({ ...info, contentLength: total });
          return;
        }
        case 'Progress':
          received += event.chunkLength;
          this.store.setProgress(total === null ? 0 : Math.min(1, received / total), received);
          return;
        case 'Finished':
          this.store.setProgress(1, received);
          return;
      }
    };
    try {
      await this.port.downloadAndInstall(onEvent);
    } catch (err) {
      console.error('[Updater] Download/install failed:', err);
      this.fail(classifyUpdateError(err), () => void this.downloadAndInstall());
      return;
    }
    this.cancelTimers();
    this.store.clearError();
    this.store.resetRetry();
    this.store.setStatus('ready');
  }

  async restart(): Promise<void> {
    try {
      await this.port.restart();
    } catch (err) {
      console.error('[Updater] Relaunch failed:', err);
    }
  }

  dismiss(): void {
    this.cancelTimers();
    this.held = null;
    this.store.reset();
  }

  retry(): void {
    this.cancelTimers();
    this.store.resetRetry();
    this.store.clearError();
    if (this.held !== null) void this.downloadAndInstall();
    else void this.check(false);
  }

  private async showLatestVersion(): Promise<void> {
    try {
      const version = await this.port.appVersion();
      await this.port.showInfo(t('ota.dialog_latest_version', { version }), t('common.app_name'));
    } catch {
      // The answer is a courtesy: a dialog that cannot be shown changes nothing.
    }
  }

  private fail(error: UpdateError, retry: () => void): void {
    const retries = this.store.retryCount;
    if (error.retriable && retries < max_automatic_retries) {
      this.cancelTimers();
      this.store.incrementRetry();
      this.store.holdRetryError(error);
      const delay = retry_delays_ms[retries]!;
      let seconds = Math.ceil(delay / 1000);
      this.store.setRetryCountdown(seconds);
      this.countdownTimer = setInterval(() => {
        seconds -= 1;
        if (seconds > 0) {
          this.store.setRetryCountdown(seconds);
          return;
        }
        this.store.setRetryCountdown(null);
        if (this.countdownTimer !== null) clearInterval(this.countdownTimer);
        this.countdownTimer = null;
      }, 1000);
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        retry();
      }, delay);
      return;
    }
    if (error.kind === 'signature') this.held = null;
    this.cancelTimers();
    this.store.setRetryCountdown(null);
    this.store.setError(error);
  }

  private cancelTimers(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    if (this.countdownTimer !== null) clearInterval(this.countdownTimer);
    this.retryTimer = null;
    this.countdownTimer = null;
  }
}
