// What the server's policy and the membership table decide for a turn: the capabilities the
// model may call, the step cap, and what each capability means for project membership.

import { DispatchContractError } from '../capabilities';

export type MembershipEffect =
  | 'orchestration_only'
  | 'none'
  | 'derived_membership_resolves_from_qmc'
  | 'explicit_membership_mutation'
  | 'stamp_new_text_output'
  | 'membership_travels_with_bytes_or_qmc_identity'
  | 'handler_owns_new_non_md_membership'
  | 'external_output';

const membership: Record<string, MembershipEffect> = {
  'chat.turn': 'orchestration_only',
  'llm.invoke': 'orchestration_only',
  'quor.project.resolve': 'derived_membership_resolves_from_qmc',
  'quor.project.stamp': 'explicit_membership_mutation',
  'quor.project.unstamp': 'explicit_membership_mutation',
  'quor.vault.write': 'stamp_new_text_output',
  'quor.vault.append': 'stamp_new_text_output',
  'quor.vault.copy': 'membership_travels_with_bytes_or_qmc_identity',
  'quor.vault.move': 'membership_travels_with_bytes_or_qmc_identity',
  'quor.vault.rename': 'membership_travels_with_bytes_or_qmc_identity',
  'quor.vault.save_audio': 'handler_owns_new_non_md_membership',
  'document.export': 'external_output',
};
for (const id of [
  'conduit.context.rehydrate',
  'conduit.context.lookup',
  'embed.image',
  'embed.pdf',
  'embed.text',
  'quor.cognitive.recall',
  'quor.vault.create_folder',
  'quor.vault.list',
  'quor.vault.patch',
  'quor.vault.read',
  'quor.vault.read_media',
  'synapse.extract_actions',
  'synapse.summarize_text',
  'synapse.translate_text',
  'task.cancel',
  'image.generate',
  'tts.synthesize',
]) {
  membership[id] = 'none';
}

export function membershipPolicyFor(id: string): MembershipEffect {
  const effect = membership[id];
  if (!effect) throw new DispatchContractError('NotModelExposable', `${id} has no project-membership policy`);
  return effect;
}

export const OFFLINE_MODEL_CAPABILITY_ALLOWLIST: readonly string[] = [
  'quor.cognitive.recall',
  'quor.vault.list',
  'quor.vault.read',
  'quor.vault.write',
  'quor.vault.append',
];

export interface OrchestrationPolicy {
  readonly max_steps_hard?: unknown;
  readonly max_steps_default?: unknown;
  readonly model_allowlist?: unknown;
}

export function resolveModelCapabilityAllowlist(
  given: readonly string[] | null | undefined,
  policy: OrchestrationPolicy | null | undefined,
): readonly string[] {
  if (given) return given;
  const list = policy?.model_allowlist;
  if (Array.isArray(list) && list.every((id) => typeof id === 'string' && id !== '') && new Set(list).size === list.length) return list as string[];
  return OFFLINE_MODEL_CAPABILITY_ALLOWLIST;
}

const default_steps = 12;

function positiveInteger(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : null;
}

export function resolveMaxSteps(policy: OrchestrationPolicy | null | undefined, requested?: unknown): number {
  const hard = positiveInteger(policy?.max_steps_hard) ?? default_steps;
  const byDefault = Math.min(positiveInteger(policy?.max_steps_default) ?? default_steps, hard);
  return Math.min(positiveInteger(requested) ?? byDefault, hard);
}
