import { describe, expect, it } from 'vitest';
import { crystalRow } from '../crystalTestRows';
import { buildTopoModel, type TopoModel } from './topoModel';

const edges = (model: TopoModel) => model.edges.map((edge) => `${edge.kind}:${edge.from}->${edge.to}`);

describe('buildTopoModel tokens', () => {
  it.each([
    ['an id resolves to its crystal', { lineage_parents: ['crys-parent01'], connections: ['crys-parent01'] }, ['lineage:/v/child.md->/v/parent.md']],
    ['a file name resolves to its note', { connections: ['parent'] }, ['assoc:/v/child.md->/v/parent.md']],
    [
      'a lineage parent named by file name is lineage, not also an association',
      { lineage_parents: ['parent'], connections: ['parent'] },
      ['lineage:/v/child.md->/v/parent.md'],
    ],
    ['a token naming the note itself is unresolved', { connections: ['child', 'crys-child001'] }, []],
  ])('%s', (_name, fields, expected) => {
    const model = buildTopoModel([
      crystalRow({ file_path: '/v/parent.md', quor_id: 'crys-parent01' }),
      crystalRow({ file_path: '/v/child.md', quor_id: 'crys-child001', ...fields }),
    ]);
    expect(edges(model)).toEqual(expected);
  });

  it('counts an id-like token that resolves to nothing, without making it a concept', () => {
    const model = buildTopoModel([
      crystalRow({ file_path: '/v/a.md', connections: ['crys-0123abcd', 'iso-89ab-cdef', 'crys-12'] }),
      crystalRow({ file_path: '/v/b.md', connections: ['crys-0123abcd', 'crys-12'] }),
    ]);
    expect(model.stats).toMatchObject({ droppedUuidTokens: 3, concepts: 1, conceptsFolded: 0 });
    expect(model.nodes.filter((node) => node.band === 'concept').map((node) => node.id)).toEqual(['crys-12']);
  });

  it('folds a concept only one note names, and shows it when the rare concepts are unfolded', () => {
    const rows = [
      crystalRow({ file_path: '/v/a.md', connections: ['harbour', 'tide'], domain: ['sea'] }),
      crystalRow({ file_path: '/v/b.md', connections: ['harbour'], domain: ['port', 'sea'] }),
    ];
    const folded = buildTopoModel(rows);
    expect(folded.nodes.map((node) => [node.id, node.band])).toEqual([
      ['/v/a.md', 'crystal'],
      ['/v/b.md', 'crystal'],
      ['harbour', 'concept'],
    ]);
    expect(folded.stats).toMatchObject({ concepts: 1, conceptsFolded: 1, assocEdges: 2 });
    expect(buildTopoModel(rows, { conceptMinRefs: 1 }).stats).toMatchObject({ concepts: 2, conceptsFolded: 0, assocEdges: 3 });
    expect(folded.nodes[2]).toMatchObject({ refs: 2, bridges: 1, conceptDomains: ['port', 'sea'], label: 'harbour' });
  });

  it('counts as bridges only the pairs of a concept’s notes not already joined', () => {
    const model = buildTopoModel([
      crystalRow({ file_path: '/v/a.md', connections: ['b', 'shared'] }),
      crystalRow({ file_path: '/v/b.md', connections: ['shared'] }),
      crystalRow({ file_path: '/v/c.md', connections: ['shared'] }),
    ]);
    expect(model.nodes.find((node) => node.id === 'shared')).toMatchObject({ refs: 3, bridges: 2 });
  });

  it.each([
    ['no note joined to another', [[], [], [], []], 6],
    ['a pair joined both ways and by both kinds counts once', [['b'], ['a', 'crys-a0000001'], [], []], 5],
    ['a chain of lineage', [[], ['crys-a0000001'], ['crys-b0000001'], ['crys-c0000001']], 3],
    ['every pair joined', [['b', 'c', 'd'], ['c', 'd'], ['d'], []], 0],
  ])('bridges of a concept four notes share: %s', (_name, links, bridges) => {
    const names = ['a', 'b', 'c', 'd'];
    const model = buildTopoModel(
      names.map((name, n) => {
        const tokens = links[n]!;
        return crystalRow({
          file_path: `/v/${name}.md`,
          quor_id: `crys-${name}0000001`,
          lineage_parents: tokens.filter((token) => token.startsWith('crys-')),
          connections: [...tokens.filter((token) => !token.startsWith('crys-')), 'shared'],
        });
      }),
    );
    expect(model.nodes.find((node) => node.id === 'shared')).toMatchObject({ refs: 4, bridges });
  });

  it('names nodes by title, else by file name; other kinds are ore; later notes win a shared name', () => {
    const model = buildTopoModel([
      crystalRow({ file_path: '/v/one/same.md', title: 'First' }),
      crystalRow({ file_path: '/v/two/same.md', crystal_type: 'isotope', confidence: 0.7 }),
      crystalRow({ file_path: '/v/x.md', connections: ['same'] }),
    ]);
    expect(model.nodes.map((node) => [node.label, node.band])).toEqual([
      ['First', 'crystal'],
      ['same', 'ore'],
      ['x', 'crystal'],
    ]);
    expect(edges(model)).toEqual(['assoc:/v/x.md->/v/two/same.md']);
    expect(model.stats).toEqual({ crystals: 2, ore: 1, concepts: 0, conceptsFolded: 0, lineageEdges: 0, assocEdges: 1, droppedUuidTokens: 0 });
  });
});
