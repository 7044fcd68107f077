// What the model is told about the vault (or, in a project conversation, about the project): counts and
// names only, never file contents.

export interface ManifestEntry {
  isDir: boolean;
  relativePath: string;
  name: string;
  ext: string;
}

export interface VaultSummary {
  totalFiles: number;
  totalFolders: number;
  mdFiles: number;
  topFolders: string[];
  prismDecks: string[];
  crystalCount: number;
  audioCount: number;
  recentFiles: string[];
}

const AUDIO_EXTENSIONS = new Set(['mp3', 'wav', 'opus', 'ogg', 'm4a', 'aac', 'flac', 'aiff']);
const PRODUCT_FOLDERS = ['QUORVANTIS/', 'QUORVANTIS_Prism/', 'QUORVANTIS_Audio/'];
const DECKS_LISTED = 8;
const RECENT_LISTED = 10;

function extOf(entry: ManifestEntry): string {
  return entry.ext.replace(/^\./, '').toLowerCase();
}

export function buildVaultSummary(manifest: readonly ManifestEntry[]): VaultSummary {
  const files = manifest.filter((entry) => !entry.isDir);
  const folders = manifest.filter((entry) => entry.isDir);
  const markdown = files.filter((entry) => extOf(entry) === 'md');
  return {
    totalFiles: files.length,
    totalFolders: folders.length,
    mdFiles: markdown.length,
    topFolders: folders
      .filter((entry) => !entry.relativePath.includes('/'))
      .map((entry) => entry.name)
      .sort(),
    prismDecks: markdown
      .filter(
        (entry) => entry.relativePath.startsWith('QUORVANTIS_Prism/') && !entry.relativePath.includes('/assets/') && !entry.relativePath.includes('/.chat/'),
      )
      .map((entry) => entry.name),
    crystalCount: files.filter((entry) => entry.relativePath.startsWith('QUORVANTIS/crystals/')).length,
    audioCount: files.filter((entry) => entry.relativePath.startsWith('QUORVANTIS_Audio/') && AUDIO_EXTENSIONS.has(extOf(entry))).length,
    recentFiles: markdown
      .filter((entry) => !PRODUCT_FOLDERS.some((folder) => entry.relativePath.startsWith(folder)))
      .slice(-RECENT_LISTED)
      .map((entry) => entry.relativePath)
      .reverse(),
  };
}

export function formatVaultContext(summary: VaultSummary): string {
  const lines = ['<vault_context>', `Vault: ${summary.totalFiles} files, ${summary.totalFolders} folders, ${summary.mdFiles} Markdown notes.`];
  if (summary.topFolders.length > 0) lines.push(`Top-level folders: ${summary.topFolders.join(', ')}`);
  if (summary.recentFiles.length > 0) lines.push(`User notes (sample): ${summary.recentFiles.join(', ')}`);
  if (summary.prismDecks.length > 0) {
    const more = summary.prismDecks.length > DECKS_LISTED ? '...' : '';
    lines.push(`Vovov decks (${summary.prismDecks.length}): ${summary.prismDecks.slice(0, DECKS_LISTED).join(', ')}${more}`);
  }
  if (summary.crystalCount > 0) lines.push(`Memory crystals: ${summary.crystalCount}`);
  if (summary.audioCount > 0) lines.push(`Vedev udozis: ${summary.audioCount}`);
  lines.push('</vault_context>');
  return lines.join('\n');
}

export function getVaultContextBlock(manifest: readonly ManifestEntry[] | null | undefined): string {
  if (!manifest || manifest.length === 0) return '';
  return formatVaultContext(buildVaultSummary(manifest));
}

export interface ProjectContextScope {
  projectId: string;
  title: string;
  namedDocuments: number;
  attachments: number;
  derivedDocuments: number;
  missingMembers: number;
  withheldPrivateMembers: number;
}

export function formatProjectContext(scope: ProjectContextScope): string {
  const title = scope.title.trim() || scope.projectId;
  const lines = [
    '<project_context>',
    `Active project: ${title} (${scope.projectId}).`,
    `Boundary: ${scope.namedDocuments} named documents, ${scope.attachments} attachments, ${scope.derivedDocuments} derived memory documents.`,
    'This conversation is restricted to the active project. Vault-wide counts, folders, filenames, and content outside this project are unavailable.',
    'Do not infer or claim knowledge of the wider vault. Base answers only on this conversation, project-scoped context, and files the user explicitly attached to the current message.',
    'Explicit user attachments are authorized for this turn but do not become project members.',
  ];
  if (scope.missingMembers > 0) lines.push(`Unavailable project members: ${scope.missingMembers}.`);
  if (scope.withheldPrivateMembers > 0) lines.push(`Private project members withheld from cloud context: ${scope.withheldPrivateMembers}.`);
  lines.push('</project_context>');
  return lines.join('\n');
}
