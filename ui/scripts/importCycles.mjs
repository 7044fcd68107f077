#!/usr/bin/env node
// Fails when a module of src/ reaches itself again through its imports. Every import counts:
// static, type-only, re-exports and `import()` alike, since a circle of types still ties the
// features into one layer and a lazy import still loads the module. Packages are not followed.
//
//   node scripts/importCycles.mjs            the circles among the modules, exit 1 if any
//   node scripts/importCycles.mjs --features the circles among the features (src/<feature>/)

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'src');
const byFeature = process.argv.includes('--features');

function sourceFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|tsx)$/.test(name) && !name.endsWith('.d.ts')) out.push(path);
  }
  return out;
}

const files = sourceFiles(root);
const known = new Set(files);

function resolveSpecifier(from, specifier) {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(dirname(from), specifier);
  const stem = base.replace(/\.(js|jsx|mjs)$/, '');
  for (const candidate of [base, `${stem}.ts`, `${stem}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    if (known.has(candidate)) return candidate;
  }
  return null;
}

function specifiersOf(path) {
  const text = readFileSync(path, 'utf8');
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, false, path.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const found = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [arg] = node.arguments;
      if (arg && ts.isStringLiteralLike(arg)) found.push(arg.text);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push(node.argument.literal.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

const name = (path) => relative(root, path);
const featureOf = (path) => {
  const parts = name(path).split('/');
  return parts.length > 1 ? parts[0] : '(root)';
};

// The graph: modules, or features with an edge wherever one of their modules imports another's.
const edges = new Map();
const witness = new Map();
const addEdge = (from, to, why) => {
  if (!edges.has(from)) edges.set(from, new Set());
  if (!edges.has(to)) edges.set(to, new Set());
  if (from === to) return;
  edges.get(from).add(to);
  if (!witness.has(`${from}>${to}`)) witness.set(`${from}>${to}`, why);
};
for (const file of files) {
  for (const specifier of specifiersOf(file)) {
    const target = resolveSpecifier(file, specifier);
    if (!target) continue;
    if (byFeature) addEdge(featureOf(file), featureOf(target), `${name(file)} -> ${name(target)}`);
    else addEdge(name(file), name(target), '');
  }
}

// Tarjan's strongly connected components; each with more than one member is a circle.
let index = 0;
const state = new Map();
const stack = [];
const circles = [];
function connect(v) {
  state.set(v, { index, low: index, onStack: true });
  index += 1;
  stack.push(v);
  for (const w of edges.get(v)) {
    if (!state.has(w)) {
      connect(w);
      state.get(v).low = Math.min(state.get(v).low, state.get(w).low);
    } else if (state.get(w).onStack) {
      state.get(v).low = Math.min(state.get(v).low, state.get(w).index);
    }
  }
  if (state.get(v).low === state.get(v).index) {
    const members = [];
    let w;
    do {
      w = stack.pop();
      state.get(w).onStack = false;
      members.push(w);
    } while (w !== v);
    if (members.length > 1) circles.push(members.sort());
  }
}
for (const v of [...edges.keys()].sort()) if (!state.has(v)) connect(v);

// One shortest way round each circle, so the import to cut is named.
function loopThrough(start, members) {
  const inside = new Set(members);
  const previous = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const v = queue.shift();
    for (const w of edges.get(v)) {
      if (w === start) {
        const path = [start];
        for (let u = v; u !== start; u = previous.get(u)) path.splice(1, 0, u);
        return [...path, start];
      }
      if (inside.has(w) && !previous.has(w)) {
        previous.set(w, v);
        queue.push(w);
      }
    }
  }
  return [start];
}

for (const members of circles) {
  console.error(`import circle among ${members.length} ${byFeature ? 'features' : 'modules'}: ${members.join(', ')}`);
  const loop = loopThrough(members[0], members);
  for (let i = 0; i + 1 < loop.length; i += 1) {
    const why = witness.get(`${loop[i]}>${loop[i + 1]}`);
    console.error(`  ${loop[i]} -> ${loop[i + 1]}${why ? `   (${why})` : ''}`);
  }
}
process.exit(circles.length > 0 ? 1 : 0);
