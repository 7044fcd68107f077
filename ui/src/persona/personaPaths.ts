// Where a path stands towards the vault's persona folder: persona files (the assistant's system
// prompts) live as "QUORVANTIS/system-prompts/<name>.md" and are written only through the
// persona service while the persona feature is active, never by the generic file writers.

import { isValidPersonaName } from '../settings';

export type PersonaPathKind =
  | { readonly kind: 'ordinary' }
  | { readonly kind: 'authority-container' }
  | { readonly kind: 'authority-root' }
  | { readonly kind: 'resource'; readonly name: string }
  | { readonly kind: 'authority-subtree' };

const parts = (path: string) => path.split(/[/\\]/).filter((part) => part !== '');

export function classifyPersonaVaultPath(vaultPath: string, path: string): PersonaPathKind {
  const vault = parts(vaultPath);
  const target = parts(path);
  if (target.length < vault.length || vault.some((part, i) => target[i] !== part)) return { kind: 'ordinary' };
  const inside = target.slice(vault.length);
  if (inside[0] !== 'QUORVANTIS') return { kind: 'ordinary' };
  if (inside.length === 1) return { kind: 'authority-container' };
  if (inside[1] !== 'system-prompts') return { kind: 'ordinary' };
  if (inside.length === 2) return { kind: 'authority-root' };
  const file = inside[2]!;
  if (inside.length === 3 && file.endsWith('.md') && isValidPersonaName(file.slice(0, -'.md'.length))) {
    return { kind: 'resource', name: file.slice(0, -'.md'.length) };
  }
  return { kind: 'authority-subtree' };
}
