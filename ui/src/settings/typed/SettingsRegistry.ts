// The registry of setting definitions. Registration is all or nothing: one faulty definition in
// a batch registers none of it, so a registry never holds half of a domain.

import {
  hasOwnDefault,
  inspectSettingDefinitionContract,
  isStorageBackedDefinition,
  type DefinitionIssue,
  type SettingDefinition,
  type SettingPlatform,
} from './settingDefinition';
import { createImmutableSettingValue } from './settingValue';

export type RegistryIssue =
  | { readonly code: 'invalid-definition'; readonly id: string; readonly issues: readonly DefinitionIssue[] }
  | { readonly code: 'duplicate-setting'; readonly id: string }
  | { readonly code: 'persistent-session-scope-forbidden'; readonly id: string };

export class SettingsRegistryViolation extends Error {
  readonly issues: readonly RegistryIssue[];
  constructor(issues: readonly RegistryIssue[]) {
    super(`Invalid settings registry: ${issues.map((issue) => `${issue.code}:${issue.id}`).join(', ')}`);
    this.name = 'SettingsRegistryViolation';
    this.issues = issues;
  }
}

function freezeDefinition(definition: SettingDefinition): SettingDefinition {
  const copy: Record<string, unknown> = { ...definition };
  copy.platforms = Object.freeze([...definition.platforms]);
  copy.searchKeywords = Object.freeze([...definition.searchKeywords]);
  if (hasOwnDefault(definition)) copy.defaultValue = createImmutableSettingValue(definition.defaultValue);
  return Object.freeze(copy) as unknown as SettingDefinition;
}

export class SettingsRegistry {
  private readonly definitions = new Map<string, SettingDefinition>();

  constructor(definitions: readonly SettingDefinition[] = []) {
    this.registerMany(definitions);
  }

  registerMany(definitions: readonly SettingDefinition[]): void {
    const issues: RegistryIssue[] = [];
    const batch = new Set<string>();
    for (const definition of definitions) {
      const contract = inspectSettingDefinitionContract(definition);
      if (contract.length > 0) issues.push({ code: 'invalid-definition', id: String(definition.id), issues: contract });
      if (this.definitions.has(definition.id) || batch.has(definition.id)) issues.push({ code: 'duplicate-setting', id: definition.id });
      if (definition.scope === 'session' && isStorageBackedDefinition(definition)) {
        issues.push({ code: 'persistent-session-scope-forbidden', id: definition.id });
      }
      batch.add(definition.id);
    }
    if (issues.length > 0) throw new SettingsRegistryViolation(issues);
    for (const definition of definitions) this.definitions.set(definition.id, freezeDefinition(definition));
  }

  get(id: string): SettingDefinition | undefined {
    return this.definitions.get(id);
  }

  has(id: string): boolean {
    return this.definitions.has(id);
  }

  list(platform?: SettingPlatform): SettingDefinition[] {
    const all = [...this.definitions.values()];
    return platform === undefined ? all : all.filter((definition) => definition.platforms.includes(platform));
  }

  readonly resolveDefinition = (id: string): SettingDefinition | undefined => this.definitions.get(id);
}
