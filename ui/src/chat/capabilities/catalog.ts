// The capability catalog and the tool surface offered to the model: descriptors reduced from the
// manifest, tool names, model-facing schemas, confirmation rules and the integrity of a surface.
// A surface that breaks its contract stops the turn before anything is sent.

import {
  DispatchContractError,
  isRecord,
  type CapabilityDescriptor,
  type DispatchRequest,
  type ExecutionLocus,
  type JsonSchema,
  type SideEffects,
} from './capabilityTypes';

const descriptor_fields = [
  'id',
  'version',
  'kind',
  'display',
  'intent',
  'input_schema',
  'output_schema',
  'error_model',
  'side_effects',
  'vault_aware',
  'default_timeout',
  'execution_locus',
] as const;

export interface Catalog {
  get(id: string): CapabilityDescriptor | undefined;
  list(): readonly CapabilityDescriptor[];
}

export function buildCatalog(descriptors: readonly CapabilityDescriptor[]): Catalog {
  const byId = new Map<string, CapabilityDescriptor>();
  for (const descriptor of descriptors) if (!byId.has(descriptor.id)) byId.set(descriptor.id, descriptor);
  const ordered = [...byId.values()];
  return { get: (id) => byId.get(id), list: () => ordered };
}

export function catalogFromManifest(entries: readonly unknown[]): Catalog {
  const descriptors: CapabilityDescriptor[] = [];
  for (const entry of entries) {
    if (!isRecord(entry) || typeof entry.id !== 'string' || entry.id === '') continue;
    const kept: Record<string, unknown> = {};
    for (const field of descriptor_fields) if (field in entry) kept[field] = entry[field];
    descriptors.push(kept as unknown as CapabilityDescriptor);
  }
  return buildCatalog(descriptors);
}

export function toolNameFor(id: string): string {
  let name = id.replace(/[^A-Za-z0-9_-]/g, '_');
  if (!/^[A-Za-z_]/.test(name)) name = `_${name}`;
  return name.slice(0, 64);
}

export function buildToolNameIndex(descriptors: readonly CapabilityDescriptor[]): Map<string, string> {
  const index = new Map<string, string>();
  for (const descriptor of descriptors) {
    const name = toolNameFor(descriptor.id);
    const taken = index.get(name);
    if (taken !== undefined && taken !== descriptor.id) {
      throw new DispatchContractError('UnknownCapability', `${descriptor.id} and ${taken} share the tool name ${name}`);
    }
    index.set(name, descriptor.id);
  }
  return index;
}

const vendor_keys = new Set(['type', 'description', 'enum', 'items', 'properties', 'required', 'format', 'nullable']);

function isNullSchema(schema: unknown): boolean {
  return isRecord(schema) && schema.type === 'null';
}

export function toVendorToolSchema(schema: unknown): JsonSchema {
  if (!isRecord(schema)) return {};
  if (Array.isArray(schema.oneOf)) {
    const members = schema.oneOf.filter((member) => !isNullSchema(member));
    const removedNull = members.length !== schema.oneOf.length;
    let converted: JsonSchema;
    if (members.length === 1) converted = toVendorToolSchema(members[0]);
    else converted = typeof schema.description === 'string' ? { description: schema.description } : {};
    if (removedNull) converted = { ...converted, nullable: true };
    return converted;
  }
  const out: JsonSchema = {};
  for (const [key, value] of Object.entries(schema)) {
    if (!vendor_keys.has(key)) continue;
    if (key === 'type' && Array.isArray(value)) {
      const types = value.filter((entry) => entry !== 'null');
      if (types.length !== value.length) out.nullable = true;
      if (types.length === 1) out.type = types[0];
      continue;
    }
    if (key === 'enum' && Array.isArray(value)) {
      const values = value.filter((entry) => entry !== null);
      if (values.length !== value.length) out.nullable = true;
      if (values.length > 0) out.enum = values;
      continue;
    }
    if (key === 'properties' && isRecord(value)) {
      out.properties = Object.fromEntries(Object.entries(value).map(([name, sub]) => [name, toVendorToolSchema(sub)]));
      continue;
    }
    if (key === 'items') {
      out.items = toVendorToolSchema(value);
      continue;
    }
    out[key] = value;
  }
  return out;
}

export interface ToolDefinition {
  readonly name: string;
  readonly description: string;
  readonly parameters: JsonSchema;
}

export function toToolDefinition(descriptor: CapabilityDescriptor): ToolDefinition {
  const summary = descriptor.display?.summary?.trim();
  const description =
    (summary !== undefined && summary !== '' ? summary : undefined) ??
    (descriptor.intent || undefined) ??
    (descriptor.display?.name || undefined) ??
    descriptor.id;
  return { name: toolNameFor(descriptor.id), description, parameters: toVendorToolSchema(descriptor.input_schema ?? {}) };
}

export function resolveExecutionLocus(descriptor: CapabilityDescriptor): ExecutionLocus {
  const locus = descriptor.execution_locus;
  if (locus === undefined || locus === null) return 'server';
  if (locus === 'client' || locus === 'server') return locus;
  throw new DispatchContractError('UnknownExecutionLocus', `${descriptor.id} declares execution_locus ${JSON.stringify(locus)}`);
}

export function resolveSideEffects(descriptor: CapabilityDescriptor): SideEffects {
  const effects = descriptor.side_effects;
  if (effects === 'none' || effects === 'read' || effects === 'write' || effects === 'external') return effects;
  // Never read as "none": a capability that does not say what it changes is not run.
  throw new DispatchContractError('UnknownSideEffects', `${descriptor.id} declares side_effects ${JSON.stringify(effects)}`);
}

export function routeFor(descriptor: CapabilityDescriptor): { locus: ExecutionLocus; capability_id: string } {
  return { locus: resolveExecutionLocus(descriptor), capability_id: descriptor.id };
}

function sortedValue(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortedValue);
  if (!isRecord(value)) return value;
  return Object.fromEntries(
    Object.keys(value)
      .sort()
      .map((key) => [key, sortedValue(value[key])]),
  );
}

export function argumentsFingerprint(args: unknown): string {
  return JSON.stringify(sortedValue(args ?? {}));
}

export interface ConfirmationDecision {
  readonly required: boolean;
  readonly reason: string;
}

export function deriveConfirmation(descriptor: CapabilityDescriptor, request: DispatchRequest): ConfirmationDecision {
  const { run } = request;
  if (run.trigger === 'user_direct') return { required: false, reason: 'user_initiated' };
  if (run.trigger === 'background') return { required: false, reason: 'background_run' };
  const effects = resolveSideEffects(descriptor);
  if (effects === 'none') return { required: false, reason: 'no_side_effects' };
  if (effects === 'read') return { required: false, reason: 'read_only' };
  const fingerprint = argumentsFingerprint(request.arguments);
  const sameCall = run.approvals.filter((approval) => approval.run_id === run.run_id && approval.step_n === run.step_n && approval.call_id === request.call_id);
  if (sameCall.some((approval) => approval.arguments_fingerprint === fingerprint)) return { required: false, reason: 'already_approved' };
  if (sameCall.length > 0) return { required: true, reason: 'approval_stale' };
  return { required: true, reason: effects === 'external' ? 'external_side_effect' : 'write_side_effect' };
}

export function isModelExposable(descriptor: CapabilityDescriptor, allowlist: readonly string[]): boolean {
  return allowlist.includes(descriptor.id);
}

export function constantArguments(descriptor: CapabilityDescriptor): Record<string, unknown> {
  const properties = descriptor.input_schema?.properties;
  if (!isRecord(properties)) return {};
  const constants: Record<string, unknown> = {};
  for (const [key, schema] of Object.entries(properties)) if (isRecord(schema) && 'const' in schema) constants[key] = schema.const;
  return constants;
}

export interface ToolSurface {
  readonly definitions: ToolDefinition[];
  readonly index: Map<string, string>;
}

export function buildModelToolSurface(
  catalog: Catalog,
  allowlist: readonly string[],
  strippedKeys: readonly string[],
  strippedPerCapability: Readonly<Record<string, readonly string[]>> = {},
): ToolSurface {
  const offered = catalog.list().filter((descriptor) => isModelExposable(descriptor, allowlist));
  const index = buildToolNameIndex(offered);
  const definitions = offered.map((descriptor) => {
    const definition = toToolDefinition(descriptor);
    const drop = new Set([...strippedKeys, ...(strippedPerCapability[descriptor.id] ?? []), ...Object.keys(constantArguments(descriptor))]);
    const parameters = { ...definition.parameters };
    if (isRecord(parameters.properties)) {
      parameters.properties = Object.fromEntries(Object.entries(parameters.properties).filter(([key]) => !drop.has(key)));
    }
    if (Array.isArray(parameters.required)) parameters.required = parameters.required.filter((key) => !drop.has(String(key)));
    return { ...definition, parameters };
  });
  return { definitions, index };
}

export function toolNameIndexPayload(index: Map<string, string>): Record<string, string> {
  return Object.fromEntries(index);
}

export function assertToolSurfaceIntegrity(surface: ToolSurface, catalog: Catalog, allowlist: readonly string[]): void {
  const names = surface.definitions.map((definition) => definition.name);
  if (new Set(names).size !== names.length) throw new DispatchContractError('NotModelExposable', 'two tool definitions share a name');
  for (const name of names) {
    if (!surface.index.has(name)) throw new DispatchContractError('NotModelExposable', `tool ${name} is not in the name index`);
  }
  const seen = new Set<string>();
  for (const [name, id] of surface.index) {
    if (!names.includes(name)) throw new DispatchContractError('NotModelExposable', `tool ${name} was not offered this turn`);
    if (!catalog.get(id)) throw new DispatchContractError('UnknownCapability', `tool ${name} names ${id}, which is not in the catalog`);
    if (!allowlist.includes(id)) throw new DispatchContractError('NotModelExposable', `${id} is not in the model allowlist`);
    if (seen.has(id)) throw new DispatchContractError('NotModelExposable', `${id} is offered under two names`);
    seen.add(id);
  }
}
