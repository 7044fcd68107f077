// The value contract every stored or transported setting value obeys: null, a text, a boolean,
// a finite number, a dense list of values, or a plain record of values. Values are copied deeply
// and frozen when they enter the runtime, so no caller can change a stored value in place. A
// structure may appear twice (shared by two branches) but may never contain itself.

export type SettingValue = null | string | boolean | number | readonly SettingValue[] | { readonly [key: string]: SettingValue };

export type SettingValueFailure = 'non-finite-number' | 'unsupported-type' | 'cycle' | 'symbol-key' | 'sparse-array' | 'accessor-property' | 'non-plain-object';

export class SettingValueContractViolation extends Error {
  readonly code: SettingValueFailure;
  constructor(code: SettingValueFailure) {
    super(`Invalid setting value: ${code}`);
    this.name = 'SettingValueContractViolation';
    this.code = code;
  }
}

type Isolated = { readonly ok: true; readonly value: SettingValue } | { readonly ok: false; readonly code: SettingValueFailure };

const index_pattern = /^(0|[1-9]\d*)$/;

function isolateList(list: unknown[], path: Set<object>): Isolated {
  const length = list.length;
  for (const key of Reflect.ownKeys(list)) {
    if (typeof key === 'symbol') return { ok: false, code: 'symbol-key' };
    if (key === 'length') continue;
    if (!index_pattern.test(key) || Number(key) >= length) return { ok: false, code: 'unsupported-type' };
  }
  const copy: SettingValue[] = [];
  for (let idx = 0; idx < length; idx += 1) {
    const descriptor = Object.getOwnPropertyDescriptor(list, String(idx));
    if (!descriptor) return { ok: false, code: 'sparse-array' };
    if (!('value' in descriptor) || !descriptor.enumerable) return { ok: false, code: 'accessor-property' };
    const item = isolate(descriptor.value, path);
    if (!item.ok) return item;
    copy.push(item.value);
  }
  return { ok: true, value: Object.freeze(copy) };
}

function isolateRecord(record: object, path: Set<object>): Isolated {
  const prototype = Object.getPrototypeOf(record);
  if (prototype !== Object.prototype && prototype !== null) return { ok: false, code: 'non-plain-object' };
  const copy: Record<string, SettingValue> = prototype === null ? Object.create(null) : {};
  for (const key of Reflect.ownKeys(record)) {
    if (typeof key === 'symbol') return { ok: false, code: 'symbol-key' };
    const descriptor = Object.getOwnPropertyDescriptor(record, key);
    if (!descriptor || !('value' in descriptor) || !descriptor.enumerable) return { ok: false, code: 'accessor-property' };
    const item = isolate(descriptor.value, path);
    if (!item.ok) return item;
    Object.defineProperty(copy, key, { value: item.value, enumerable: true, writable: false, configurable: false });
  }
  return { ok: true, value: Object.freeze(copy) };
}

function isolate(value: unknown, path: Set<object>): Isolated {
  if (value === null || typeof value === 'string' || typeof value === 'boolean') return { ok: true, value };
  if (typeof value === 'number') return Number.isFinite(value) ? { ok: true, value } : { ok: false, code: 'non-finite-number' };
  if (typeof value !== 'object') return { ok: false, code: 'unsupported-type' };
  if (path.has(value)) return { ok: false, code: 'cycle' };
  path.add(value);
  try {
    return Array.isArray(value) ? isolateList(value, path) : isolateRecord(value, path);
  } finally {
    // Leaving the path lets a structure shared by two branches pass.
    path.delete(value);
  }
}

export function inspectSettingValueContract(value: unknown): SettingValueFailure | undefined {
  const result = isolate(value, new Set());
  return result.ok ? undefined : result.code;
}

export function createImmutableSettingValue(value: unknown): SettingValue {
  const result = isolate(value, new Set());
  if (!result.ok) throw new SettingValueContractViolation(result.code);
  return result.value;
}

/** Deep copy of a value already known to pass the contract, for handing out mutable copies. */
export function copySettingValue<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export function settingValuesEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((item, idx) => settingValuesEqual(item, b[idx]));
  }
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const aKeys = Object.keys(a).sort();
  const bKeys = Object.keys(b).sort();
  if (aKeys.length !== bKeys.length || aKeys.some((key, idx) => key !== bKeys[idx])) return false;
  return aKeys.every((key) => settingValuesEqual((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}
