// Seeds a copy of the smoke vault with what the memory views show: crystals over three domains
// (three of them made today, so the timeline's first group is "today"), isotope traits for the
// SELF page, a sealed private folder, a project with two notes, an image and a conversation, and
// a pinned recall view whose stored digest cites a note of the survey.
//
//   node seed_memory_vault.mjs VAULT
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';

const vault = process.argv[2];
if (!vault) {
  console.error('usage: node seed_memory_vault.mjs VAULT');
  process.exit(2);
}

const write = (relative, text) => {
  const path = join(vault, relative);
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, text);
};
const hoursAgo = (hours) => new Date(Date.now() - hours * 3600 * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z');
const today = (hour) => {
  const at = new Date();
  at.setHours(hour, 0, 0, 0);
  return at > new Date() ? hoursAgo(0.5 + hour / 100) : at.toISOString().replace(/\.\d{3}Z$/, 'Z');
};

// Crystals: the concept tokens "tides" and "moon" join three crystals each, "pier" two; "books"
// is referenced once and folds away.
const crystals = [
  { file: 'Crystal_Tide_cycles', id: 'crys-a1b2c3d4e5f6', title: 'Tide cycles', status: 'crystallized', confidence: 0.82, domain: ['Ocean'], created: today(9), links: ['tides', 'moon'], source: 'Human_Direct_Input · Field Notes', prose: 'The tide turns twice a day; the [[Field Notes]] hold the readings of the pier.' },
  { file: 'Crystal_Pier_readings', id: 'crys-b2c3d4e5f6a1', title: 'Pier readings', status: 'active', confidence: 0.55, domain: ['Ocean'], created: today(8), links: ['tides', 'pier'], source: 'Night_Watch_Distill', prose: 'Hourly readings at the pier board, taken on the rising tide.' },
  { file: 'Crystal_Moon_phases', id: 'crys-c3d4e5f6a1b2', title: 'Moon phases', status: 'crystallized', confidence: 0.74, domain: ['Sky'], created: today(7), links: ['moon', 'tides'], source: 'Foundry_Agent', prose: 'Spring tides follow the full and the new moon.' },
  { file: 'Crystal_Reading_habits', id: 'crys-d4e5f6a1b2c3', title: 'Reading habits', status: 'crystallized', confidence: 0.68, domain: ['Reading'], created: hoursAgo(30), links: ['books'], source: 'Web_Clipping · bookshop', prose: 'Reads two books at a time, one of them slowly.' },
  { file: 'Crystal_Lighthouse_log', id: 'crys-e5f6a1b2c3d4', title: 'Lighthouse log', status: 'active', confidence: 0.61, domain: ['Ocean', 'History'], created: hoursAgo(24 * 9), links: ['pier', 'moon'], source: 'VaultWatcher_Extract', prose: 'The keeper noted the moonrise beside every tide.' },
];
for (const c of crystals) {
  write(
    `QUORVANTIS/crystals/${c.file}.md`,
    [
      '---',
      `id: ${c.id}`,
      'type: crystal',
      `status: ${c.status}`,
      `title: ${c.title}`,
      `confidence: ${c.confidence}`,
      'domain:',
      ...c.domain.map((d) => `  - ${d}`),
      `created_at: ${c.created}`,
      'quor:connections:',
      ...c.links.map((l) => `  - ${l}`),
      'lineage:',
      `  source: "${c.source}"`,
      '---',
      `# ${c.title}`,
      '',
      c.prose,
      '',
    ].join('\n'),
  );
}

// Traits of the SELF page: two shape replies now, one is forming, one accumulates, one is muted.
const traits = [
  { id: 'iso-a0000001', kind: 'tone', tier: 'A', confidence: 0.85, parents: 3, statement: 'Prefers short, direct answers.' },
  { id: 'iso-b0000002', kind: 'value_orientation', tier: 'B', confidence: 0.4, parents: 1, statement: 'Values keeping promises.' },
  { id: 'iso-c0000003', kind: 'thinking_pattern', tier: 'A', confidence: 0.65, parents: 2, statement: 'Thinks in lists before prose.' },
  { id: 'iso-d0000004', kind: 'judgment_habit', tier: 'A', confidence: 0.95, parents: 4, statement: 'Doubts the first estimate.', muted: true },
  { id: 'iso-e0000005', kind: 'expression_style', tier: 'A', confidence: 0.88, parents: 3, statement: 'Writes field notes in the present tense.' },
];
for (const t of traits) {
  write(
    `.quorvantis/isotopes/${t.id}.md`,
    [
      '---',
      `id: ${t.id}`,
      `title: ${t.statement.replace(/\.$/, '')}`,
      `isotope:trait_type: ${t.kind}`,
      `isotope:tier: ${t.tier}`,
      `confidence: ${t.confidence}`,
      `quor:origin_source: "[[${join(vault, 'Field Notes.md')}]]"`,
      'created_at: 2026-05-01T09:00:00Z',
      'updated_at: 2026-05-01T09:00:00Z',
      ...(t.muted ? ['isotope:muted: true'] : []),
      'isotope:resonance_log:',
      '  - event_id: ev-1',
      '    ts: 2026-05-01T09:00:00Z',
      'lineage:',
      '  parent_ids:',
      ...Array.from({ length: t.parents }, (_, n) => `    - ev-${n + 1}`),
      '---',
      `## Isotope: ${t.kind}`,
      t.statement,
      '',
    ].join('\n'),
  );
}

// A sealed private folder: its marker and the registry that trusts its id.
write('Journal/day one.md', '# Day one\n\nKept on this device.\n');
write('Journal/.sanctum', JSON.stringify({ version: 1, id: 'smoke-journal-1' }));
write('.quorvantis/sanctum_registry.json', JSON.stringify({ version: 1, sanctum_roots: [], sanctum_ids: ['smoke-journal-1'] }));

// A project: two stamped notes, an image member in the ledger and a conversation bound to it.
const project = 'proj-5a1e7c2d-0b3f-4c8e-9d1a-2b3c4d5e6f70';
const stamped = (title, body) => `---\nuser:projects:\n  - ${project}\n---\n# ${title}\n\n${body}\n`;
write('Survey/Harbour walk.md', stamped('Harbour walk', 'The walk along the harbour wall at low tide.'));
write('Survey/Quay survey.md', stamped('Quay survey', 'Measurements of the quay steps, taken at noon.'));
mkdirSync(join(vault, 'Survey'), { recursive: true });
execFileSync('convert', ['-size', '640x360', 'gradient:#2a6f97-#a9d6e5', join(vault, 'Survey', 'Harbour photo.png')]);
const photo = join(vault, 'Survey', 'Harbour photo.png');
const photoHash = createHash('sha256').update(execFileSync('cat', [photo])).digest('hex');
const at = '2026-05-02T10:00:00.000Z';
write(
  `.quorvantis/projects/${project}.yaml`,
  [
    '---',
    `id: ${project}`,
    'title: Harbour survey',
    `created_at: "${at}"`,
    `updated_at: "${at}"`,
    'members:',
    '  files:',
    '    - path: Survey/Harbour photo.png',
    `      content_hash: ${photoHash}`,
    'provenance:',
    '  Survey/Harbour walk.md:',
    '    by: you',
    '    via: folder',
    `    at: "${at}"`,
    '  Survey/Quay survey.md:',
    '    by: you',
    '    via: folder',
    `    at: "${at}"`,
    '  Survey/Harbour photo.png:',
    '    by: you',
    '    via: drag',
    `    at: "${at}"`,
    '---',
    '',
  ].join('\n'),
);
write(
  'QUORVANTIS/history/20260502_101500.md',
  [
    '---',
    'created: 2026-05-02T10:15:00',
    'title: "Planning the quay survey"',
    'mode: auto',
    'user:projects:',
    `  - ${project}`,
    'project_history_epoch: 0',
    '---',
    '',
    '## User',
    'Which steps of the quay are the most worn?',
    '',
    '## Assistant',
    'The lowest three, by your survey notes.',
    '',
  ].join('\n'),
);

// A pinned recall view whose digest was stored with it; its question finds the overview note by
// its words alone, so the full-text layer answers even before any vector is stored.
write('Survey/Harbour overview.md', '# Harbour overview\n\nAn overview of the harbour: the tide board, the pier and the quay steps.\n');
const overview = join(vault, 'Survey', 'Harbour overview.md');
const synthesis = {
  summary: 'Your notes on the harbour come back to the tide board and the pier [1].\nThe quay steps are surveyed at noon.',
  points: ['Harbour overview [1]'],
  citations: [{ index: 1, path: overview, title: 'Harbour overview' }],
};
write(
  '.quorvantis/views/view-5b0e2f4c-7d1a-4e3b-9c2d-1a2b3c4d5e6f.yaml',
  [
    '---',
    'id: view-5b0e2f4c-7d1a-4e3b-9c2d-1a2b3c4d5e6f',
    'title: Harbour overview',
    'query: harbour overview',
    'filters: {}',
    'profiles:',
    '  - default_search',
    'synthesisKind: digest',
    `synthesis_json: '${JSON.stringify(synthesis).replace(/'/g, "''")}'`,
    `created_at: ${at}`,
    `updated_at: ${at}`,
    '---',
    '',
  ].join('\n'),
);
