import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../../shell';
import {
  atlasAuthorizationFromPlan,
  contextContinuityDecisionRequest,
  extractDecisionState,
  parseContextContinuityPlan,
  selectDecision,
  serializeDecisionState,
  type ContinuityDecisionLabels,
  type DecisionState,
} from './decisionRecords';
import { PLAN } from './testSupport';

const plan = { ...PLAN, authorization_offer: { ...PLAN.authorization_offer, per_maintenance_credit_micros_limit: 1500000 } };
const larger = { option_id: 'switch_model_gemini-3.1-pro', model: 'Gemini 3.1 Pro', effort: 'high', provider: 'google' };

const labels: ContinuityDecisionLabels = {
  recentTitle: 'Continue with the recent part',
  recentConsequence: 'Continue now.',
  recentUnavailable: 'No complete recent conversation segment fits in this model window.',
  switchTitle: (model) => `Use ${model} for this turn`,
  switchConsequence: (provider) => `Continue with ${provider}.`,
  atlasTitle: 'Enable a long-term index',
  atlasConsequence: 'Build an index.',
};

describe('reading a continuity plan', () => {
  it.each([
    ['the plan as sent', plan],
    ['a plan with its schema named', { ...plan, schema: 'quorvantis.conduit.context-continuity-plan/v1' }],
    ['a plan with a larger model', { ...plan, larger_model_option: larger, available_option_ids: ['recent_only', 'atlas', larger.option_id] }],
    ['a plan without the recent part', { ...plan, available_option_ids: ['atlas'] }],
  ])('accepts %s', (_label, value) => {
    expect(parseContextContinuityPlan(value).decision_id).toBe(plan.decision_id);
  });

  it.each([
    ['options in another order', { ...plan, available_option_ids: ['atlas', 'recent_only'] }],
    ['a larger model the options leave out', { ...plan, larger_model_option: larger }],
    [
      'a larger option of another form',
      { ...plan, larger_model_option: { ...larger, option_id: 'switch_model_X' }, available_option_ids: ['atlas', 'switch_model_X'] },
    ],
    ['an offer for another provider', { ...plan, authorization_offer: { ...plan.authorization_offer, provider_family: 'openai' } }],
    ['an offer of another policy revision', { ...plan, authorization_offer: { ...plan.authorization_offer, compiler_policy_revision: 'cp-2' } }],
    ['a recent start after the conversation', { ...plan, recent_start_ordinal: 9 }],
    ['a key of its own', { ...plan, extra: true }],
    ['a blank model', { ...plan, resolved_model: ' ' }],
    ['a provider of 81 code points', { ...plan, resolved_provider: 'p'.repeat(81) }],
  ])('refuses %s', (_label, value) => {
    expect(() => parseContextContinuityPlan(value)).toThrow('Context continuity plan shape is invalid');
  });
});

describe('the continuity decision', () => {
  it('without the recent part the first option cannot be chosen, says why, and the default is the index', () => {
    const request = contextContinuityDecisionRequest(parseContextContinuityPlan({ ...plan, available_option_ids: ['atlas'] }), labels);
    expect(request.options[0]).toEqual({
      id: 'recent_only',
      title: labels.recentTitle,
      consequence: labels.recentConsequence,
      available: false,
      unavailable_reason: labels.recentUnavailable,
    });
    expect(request).toMatchObject({ kind: 'context_continuity', default_option_id: 'atlas', requires_explicit_continue: true });
  });

  it('offers the recent part by default, the larger model by name, and recommends the index', () => {
    const request = contextContinuityDecisionRequest(
      parseContextContinuityPlan({ ...plan, larger_model_option: larger, available_option_ids: ['recent_only', 'atlas', larger.option_id] }),
      labels,
    );
    expect(request.options.map((option) => [option.id, option.title, option.recommended ?? false])).toEqual([
      ['recent_only', labels.recentTitle, false],
      [larger.option_id, 'Use Gemini 3.1 Pro for this turn', false],
      ['atlas', labels.atlasTitle, true],
    ]);
    expect(request.default_option_id).toBe('recent_only');
  });

  it('authorises the offer in credits', () => {
    expect(atlasAuthorizationFromPlan(parseContextContinuityPlan(plan), new Date('2026-02-03T04:05:06.000Z'))).toEqual({
      provider_family: 'google',
      compiler_policy_revision: 'cp-1',
      unit_price_revision: 'u-1',
      per_maintenance_cp_limit: 1.5,
      rolling_30d_cp_limit: 30,
      authorized_at: '2026-02-03T04:05:06.000Z',
    });
  });
});

describe('selecting and keeping a decision', () => {
  const request = contextContinuityDecisionRequest(parseContextContinuityPlan(plan), labels);
  const waiting: DecisionState = { request, selection: null };
  const choose = (option_id: string) => ({ decision_id: plan.decision_id, option_id, selected_at: '2026-01-01T00:00:00.000Z' });

  it('the same option twice is accepted; another one afterwards is refused', () => {
    const settled = selectDecision(waiting, choose('atlas'));
    expect(selectDecision(settled, choose('atlas'))).toBe(settled);
    expect(() => selectDecision(settled, choose('recent_only'))).toThrow('Decision was already settled with another option');
  });

  it.each([
    ['another decision', { ...choose('atlas'), decision_id: `decision_${'f'.repeat(40)}` }, 'Decision selection is invalid'],
    ['a key of its own', { ...choose('atlas'), extra: 1 }, 'Decision selection is invalid'],
    ['an option the card does not hold', choose('switch_model_x1'), 'Decision selection is unavailable'],
  ])('refuses %s', (_label, selection, error) => {
    expect(() => selectDecision(waiting, selection)).toThrow(error);
  });

  it('the last valid decision marker of a text wins; markers leave the text', () => {
    const settled = selectDecision(waiting, choose('atlas'));
    const forged = `<!-- quorvantis:decision:v1 ${bytesToBase64(new TextEncoder().encode('{"request":1}'))} -->`;
    const text = `Before.\n${serializeDecisionState(waiting)}\n${serializeDecisionState(settled)}\n${forged}\nAfter.`;
    const read = extractDecisionState(text);
    expect(read.content).toBe('Before.After.');
    expect(read.pendingDecision?.selection?.option_id).toBe('atlas');
    expect(serializeDecisionState(null)).toBe('');
    expect(() => serializeDecisionState({ request: { ...request, options: [] }, selection: null })).toThrow('Decision request shape is invalid');
  });
});
