// The Varaz workstation as a user meets it: the sidebar's media card opens the library of the
// vault's images and videos, thumbnails arrive through the media scheme, files copied in,
// deleted or moved away show without a refresh, and the quick viewer answers its keys.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp, writeSettings } from './bridgeHelpers';
import { fixtureFolder, url } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let outside = { path: '', remove: () => {} };

function ffmpeg(...args: string[]): void {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);
}

test.beforeEach(() => {
  vault = fixtureFolder('media');
  outside = fixtureFolder('media-outside');
  mkdirSync(join(vault.path, 'Trip'));
  ffmpeg('-f', 'lavfi', '-i', 'color=c=teal:s=640x480', '-frames:v', '1', join(vault.path, 'harbour.png'));
  ffmpeg('-f', 'lavfi', '-i', 'color=c=orange:s=5000x3000', '-frames:v', '1', join(vault.path, 'Trip', 'wide.jpg'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=duration=2:size=320x240:rate=10', '-pix_fmt', 'yuv420p', join(vault.path, 'clip.mp4'));
  ffmpeg('-f', 'lavfi', '-i', 'color=c=navy:s=300x200', '-frames:v', '1', join(outside.path, 'arrival.png'));
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
  outside.remove();
});

async function openWorkstation(page: Page) {
  await writeSettings(url(), { vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null } });
  const thumbnails: string[] = [];
  page.on('request', (request) => {
    if (request.url().includes('/__scheme/facet-thumbnail/')) thumbnails.push(request.url());
  });
  await page.goto(url());
  await expect(page.getByTestId('vault-title')).toBeVisible();
  await page.getByTestId('card-facet').click();
  const workstation = page.getByRole('dialog', { name: 'Varaz workstation' });
  await expect(workstation).toBeVisible();
  return { workstation, thumbnails };
}

test('the library shows the vault and follows its files without a refresh', async ({ page }) => {
  const { workstation, thumbnails } = await openWorkstation(page);
  await expect(workstation.getByTestId('facet-asset-count')).toHaveText('3 assets');
  const tiles = workstation.getByTestId('facet-tile');
  await expect(tiles).toHaveCount(3);
  await expect(workstation.locator('[data-facet-tile-state="ready"] img')).toHaveCount(3);
  expect(thumbnails.length).toBeGreaterThanOrEqual(3);
  await expect(workstation.getByTestId('facet-video-badge')).toHaveCount(1);

  copyFileSync(join(outside.path, 'arrival.png'), join(vault.path, 'arrival.png'));
  await expect(workstation.getByTestId('facet-asset-count')).toHaveText('4 assets');
  await expect(workstation.getByRole('button', { name: 'arrival.png' })).toBeVisible();

  rmSync(join(vault.path, 'harbour.png'));
  await expect(workstation.getByTestId('facet-asset-count')).toHaveText('3 assets');
  await expect(workstation.getByRole('button', { name: 'harbour.png' })).toHaveCount(0);

  renameSync(join(vault.path, 'Trip'), join(outside.path, 'Trip'));
  await expect(workstation.getByTestId('facet-asset-count')).toHaveText('2 assets');
  await expect(workstation.getByRole('button', { name: 'wide.jpg' })).toHaveCount(0);

  await workstation.getByRole('button', { name: 'Close' }).click();
  await expect(workstation).toHaveCount(0);
  await expect(page.getByTestId('card-facet')).toBeFocused();
});

test('the quick viewer answers its zoom keys and pins as a tab', async ({ page }) => {
  const { workstation } = await openWorkstation(page);
  await expect(workstation.getByTestId('facet-asset-count')).toHaveText('3 assets');
  // Sizes are learnt from the first thumbnails; 1:1 is offered only for a known size.
  await expect(workstation.locator('[data-facet-tile-state="ready"] img')).toHaveCount(3);
  const harbour = workstation.getByRole('button', { name: 'harbour.png' });
  await harbour.focus();
  await page.keyboard.press('Enter');
  const viewer = workstation.getByTestId('facet-viewer');
  await expect(viewer.getByRole('heading', { name: 'harbour.png' })).toBeVisible();
  const readout = viewer.getByTestId('facet-zoom-readout');
  await expect(readout).toHaveText('Fit');
  await page.keyboard.press('0');
  await expect(readout).toHaveText('100%');
  await page.keyboard.press('+');
  await expect(readout).toHaveText('125%');
  await page.keyboard.press('f');
  await expect(readout).toHaveText('Fit');

  await page.keyboard.press('Escape');
  await expect(viewer).toHaveCount(0);
  await expect(workstation.getByTestId('facet-asset-count')).toHaveText('3 assets');

  await workstation.getByRole('button', { name: 'wide.jpg' }).dblclick();
  await expect(viewer.getByRole('heading', { name: 'wide.jpg' })).toBeVisible();
  await expect(viewer.getByRole('button', { name: '1:1 exceeds the bounded native image limit' })).toBeDisabled();

  await viewer.getByRole('button', { name: 'Pin Preview' }).click();
  await expect(viewer.getByRole('button', { name: 'Pin Preview' })).toHaveCount(0);
  await workstation.getByRole('button', { name: /Back/ }).click();
  await workstation.getByRole('button', { name: 'Close' }).click();
  await expect(page.locator('.editor-tab.is-active .editor-tab__label')).toHaveText('Varaz');
});

test('the video plays and seeks through the media scheme', async ({ page }) => {
  const { workstation } = await openWorkstation(page);
  const media: string[] = [];
  page.on('request', (request) => {
    if (request.url().includes('/__scheme/facet-media/')) media.push(request.url());
  });
  await expect(workstation.locator('[data-facet-tile-state="ready"] img')).toHaveCount(3);
  await workstation.getByRole('button', { name: 'clip.mp4' }).focus();
  await page.keyboard.press('Enter');
  const viewer = workstation.getByTestId('facet-viewer');
  await expect(viewer.getByRole('heading', { name: 'clip.mp4' })).toBeVisible();
  await expect(viewer.getByRole('button', { name: 'Play' })).toBeVisible();
  expect(media.length).toBeGreaterThan(0);
  const video = viewer.locator('video');
  await page.keyboard.press(' ');
  await expect(viewer.getByRole('button', { name: 'Pause' })).toBeVisible();
  await page.keyboard.press(' ');
  await expect(viewer.getByRole('button', { name: 'Play' })).toBeVisible();
  const seek = viewer.getByRole('slider', { name: 'Position' });
  await seek.focus();
  await page.keyboard.press('End');
  await expect.poll(() => video.evaluate((element: HTMLVideoElement) => element.currentTime)).toBeGreaterThan(1.5);
  await page.keyboard.press('Home');
  await expect.poll(() => video.evaluate((element: HTMLVideoElement) => element.currentTime)).toBeLessThan(0.5);
});
