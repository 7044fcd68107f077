// The reduced JSON-schema check of capability arguments and outputs, and the host-path rules:
// what the model sends and what a local capability gives back must name vault files by their
// vault-relative path only, never by a path of this device.

import { isRecord, type JsonSchema } from './capabilityTypes';

function typeMatches(type: string, value: unknown): boolean {
  switch (type) {
    case 'null':
      return value === null;
    case 'array':
      return Array.isArray(value);
    case 'object':
      return isRecord(value);
    case 'integer':
      return typeof value === 'number' && Number.isInteger(value);
    case 'number':
      return typeof value === 'number' && Number.isFinite(value);
    case 'string':
      return typeof value === 'string';
    case 'boolean':
      return typeof value === 'boolean';
    default:
      return true;
  }
}

/** Violations as "path: message"; a value's check stops at its first type mismatch. */
export function validateAgainstSchema(schema: JsonSchema | null | undefined, value: unknown, path = '$'): string[] {
  if (!isRecord(schema)) return [];
  const violations: string[] = [];
  const type = schema.type;
  if (type !== undefined) {
    const types = Array.isArray(type) ? type.map(String) : [String(type)];
    if (!types.some((entry) => typeMatches(entry, value))) return [`${path}: expected ${types.join(' | ')}`];
  }
  if (isRecord(value)) {
    const properties = isRecord(schema.properties) ? schema.properties : {};
    for (const key of Array.isArray(schema.required) ? schema.required : []) {
      if (typeof key === 'string' && !(key in value)) violations.push(`${path}.${key}: required property is missing`);
    }
    if (schema.additionalProperties === false) {
      for (const key of Object.keys(value)) if (!(key in properties)) violations.push(`${path}.${key}: property is not allowed`);
    }
    for (const [key, sub] of Object.entries(properties)) {
      if (value[key] === undefined) continue;
      violations.push(...validateAgainstSchema(sub as JsonSchema, value[key], `${path}.${key}`));
    }
  } else if (Array.isArray(value)) {
    if (typeof schema.minItems === 'number' && value.length < schema.minItems) {
      violations.push(`${path}: expected at least ${schema.minItems} items`);
    }
    if (isRecord(schema.items)) {
      value.forEach((item, index) => violations.push(...validateAgainstSchema(schema.items as JsonSchema, item, `${path}[${index}]`)));
    }
  } else {
    if (Array.isArray(schema.enum) && !schema.enum.some((entry) => entry === value)) {
      violations.push(`${path}: must be one of ${schema.enum.map((entry) => JSON.stringify(entry)).join(', ')}`);
    }
    if (typeof schema.minimum === 'number' && typeof value === 'number' && value < schema.minimum) {
      violations.push(`${path}: must be at least ${schema.minimum}`);
    }
    if (typeof schema.minLength === 'number' && typeof value === 'string' && value.length < schema.minLength) {
      violations.push(`${path}: must be at least ${schema.minLength} characters`);
    }
  }
  return violations;
}

/** Non-empty, no leading "/", drive prefix, backslash, "//", NUL, or empty, "." or ".." segment. */
export function isVaultRelativePath(path: string): boolean {
  if (path === '' || path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path)) return false;
  if (path.includes('\\') || path.includes('//') || path.includes('\0')) return false;
  return path.split('/').every((segment) => segment !== '' && segment !== '.' && segment !== '..');
}

export function isVaultRelativeDirectory(path: string): boolean {
  return path === '.' || isVaultRelativePath(path);
}

const always_host_keys = new Set(['abs_path', 'absolute_path', 'vault_path']);
const path_list_keys = new Set(['rel_paths', 'stamped_md', 'ledger_files', 'missing', 'md', 'files', 'derived_md']);

function isPathKey(key: string): boolean {
  return key === 'path' || key === 'paths' || key.endsWith('_path') || key.endsWith('_paths');
}

/** True when the value names a path of this device anywhere inside it. */
export function holdsHostPath(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(holdsHostPath);
  if (!isRecord(value)) return false;
  for (const [key, entry] of Object.entries(value)) {
    if (typeof entry === 'string') {
      if (always_host_keys.has(key)) return true;
      if (key === 'directory' && !isVaultRelativeDirectory(entry)) return true;
      if (key === 'parent_path') {
        if (!['', '/', './', '.'].includes(entry) && !isVaultRelativePath(entry)) return true;
        continue;
      }
      if (isPathKey(key) && !isVaultRelativePath(entry)) return true;
    } else if (Array.isArray(entry) && (isPathKey(key) || path_list_keys.has(key) || always_host_keys.has(key))) {
      if (entry.some((item) => typeof item !== 'string' || !isVaultRelativePath(item))) return true;
    } else if (holdsHostPath(entry)) {
      return true;
    }
  }
  return false;
}
