import { beforeEach, describe, expect, it, vi } from 'vitest';
import { catalog, loadLocale } from '../i18n';
import { ui_locales } from '../i18n';
import { translate } from '../i18n';

await Promise.all(ui_locales.map(loadLocale));

const shell = vi.hoisted(() => ({
  save: vi.fn(),
  mkdir: vi.fn(async () => undefined),
  writeFile: vi.fn(async () => undefined),
  writeTextFile: vi.fn(async () => undefined),
  openPath: vi.fn(async () => undefined),
}));
vi.mock('../shell/shellServices', () => ({
  dialogService: { save: shell.save },
  fsService: { mkdir: shell.mkdir, writeFile: shell.writeFile, writeTextFile: shell.writeTextFile },
  openerService: { openPath: shell.openPath },
}));

const { exportPanelPropsForNote, exportSourceRef, PAPER_SIZES, TEMPLATES } = await import('./ExportPanel');
const { saveExportedDocument } = await import('./useVizedExport');

beforeEach(() => vi.clearAllMocks());

describe('export panel', () => {
  it.each([
    ['/v', '/v/Notes/a.md', 'Notes/a.md'],
    ['/v/', '/v/a.md', 'a.md'],
    ['/v', '/vault2/a.md', 'editor:active'],
    [null, '/v/a.md', 'editor:active'],
    ['/v', null, 'editor:active'],
  ])('vault %j and file %j give the source %j', (vault, file, ref) => {
    expect(exportSourceRef(vault, file)).toBe(ref);
  });

  it.each([
    ['---\nauthor: Ada\n---\n\nx', '/v/Notes/Plan.v2.md', 'Plan.v2', 'Ada'],
    ['---\nauthor: [a, b]\n---\n\nx', '/v/Plan.md', 'Plan', ''],
    ['no front matter', '/v/README', 'README', ''],
  ])('the editor opens the panel for %j at %s', (text, path, title, author) => {
    expect(exportPanelPropsForNote(text, path, '/v')).toEqual({ markdown: text, title, author, vaultPath: '/v', currentFilePath: path });
  });

  it('names every template and paper in every locale', () => {
    const keys = [
      ...TEMPLATES.map((id) => `mobile_export.template_${id.replace(/-/g, '_')}`),
      ...PAPER_SIZES.map((id) => `mobile_export.paper_${id.replace(/-/g, '_')}`),
    ];
    for (const locale of ui_locales) {
      for (const key of keys) expect(translate(catalog, locale, key), `${locale} ${key}`).not.toBe(key.slice(key.lastIndexOf('.') + 1));
    }
    expect(translate(catalog, 'en', 'mobile_export.template_cn_business')).toBe('CN Business');
    expect(translate(catalog, 'en', 'mobile_export.export_failed', { err: 'x' })).toBe('Export failed: x');
  });
});

describe('saving an exported document', () => {
  it.each([
    ['docx', new Uint8Array([1]), { name: 'Word Document', extensions: ['docx'] }],
    ['pdf', new Uint8Array([2]), { name: 'PDF Document', extensions: ['pdf'] }],
  ] as const)('%s: creates the folder, writes and opens', async (format, data, filter) => {
    shell.save.mockResolvedValue('/out/new/a.' + format);
    expect(await saveExportedDocument('a', data, format)).toBe('/out/new/a.' + format);
    expect(shell.save).toHaveBeenCalledWith({ title: 'Export Document', defaultPath: 'a', filters: [filter] });
    expect(shell.mkdir).toHaveBeenCalledWith('/out/new', { recursive: true });
    expect(shell.writeFile).toHaveBeenCalledWith('/out/new/a.' + format, data);
    expect(shell.openPath).toHaveBeenCalledWith('/out/new/a.' + format);
  });

  it('a cancelled dialog writes and opens nothing', async () => {
    shell.save.mockResolvedValue(null);
    expect(await saveExportedDocument('a', 'text', 'pdf')).toBeNull();
    expect(shell.writeTextFile).not.toHaveBeenCalled();
    expect(shell.openPath).not.toHaveBeenCalled();
  });
});
