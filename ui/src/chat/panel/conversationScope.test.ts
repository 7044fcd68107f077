import { describe, expect, it, vi } from 'vitest';
import { createConversationScope, type ResolvedProjectScope } from './conversationScope';

const trip: ResolvedProjectScope = {
  projectId: 'proj-trip',
  title: 'Trip',
  memberAbsPaths: ['/v/Journey/Plan.md', '/v/Journey/map.png'],
  namedDocuments: 1,
  attachments: 1,
  derivedDocuments: 0,
  missingMembers: 0,
  withheldPrivateMembers: 0,
};

describe('the scope of a turn', () => {
  it.each([
    ['a conversation without a project works in the whole vault', null, 'only', null],
    ['a project conversation with scope "all" works in the whole vault', 'proj-trip', 'all', null],
    ['a project conversation with scope "only" works inside its members', 'proj-trip', 'only', trip.memberAbsPaths],
  ] as const)('%s', async (_name, project, scope, members) => {
    const resolve = vi.fn(async () => trip);
    const turn = createConversationScope({ binding: () => ({ project, scope }), vaultPath: () => '/v', resolve });
    await Promise.all([turn.prepare(), turn.prepare()]);
    expect(resolve).toHaveBeenCalledTimes(members === null ? 0 : 1);
    expect(turn.source()).toEqual(members === null ? null : { boundProjectId: 'proj-trip', memberAbsPaths: members, snapshotAvailable: true });
    expect(turn.recallScope()).toEqual(members === null ? undefined : { memberAbsPaths: members });
    expect(turn.contextBlock()).toEqual(members === null ? null : expect.stringContaining('Active project: Trip (proj-trip).'));
  });

  it('a boundary that cannot be resolved confines the turn to nothing, not to the whole vault', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const turn = createConversationScope({
      binding: () => ({ project: 'proj-gone', scope: 'only' }),
      vaultPath: () => '/v',
      resolve: () => Promise.reject(new Error('ledger unreadable')),
    });
    await turn.prepare();
    expect(turn.source()).toEqual({ boundProjectId: 'proj-gone', memberAbsPaths: [], snapshotAvailable: true });
    expect(turn.recallScope()).toEqual({ memberAbsPaths: [] });
  });
});
