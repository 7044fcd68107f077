// Finds user-visible texts written straight into the views instead of taken from the catalog:
// letters in JSX text, in the attributes a reader or screen reader shows (label, title,
// placeholder, alt), in literals a JSX child or such an attribute renders, and in literals handed
// to the browser's alert/confirm/prompt, a toast, a native dialog or the text and label of an
// element built by hand. It looks only at what reaches the screen as written: a literal passed
// to a call (a catalog key, a class name) is never a text here.
//
// Only the test suite imports this module, so the compiler it walks with stays out of the bundle.

import ts from 'typescript';

export interface TextFinding {
  readonly file: string;
  readonly line: number;
  readonly text: string;
}

/** Attributes whose value a person sees or hears. */
const shown_attributes = new Set([
  'aria-label',
  'aria-description',
  'aria-placeholder',
  'aria-roledescription',
  'aria-valuetext',
  'alt',
  'label',
  'placeholder',
  'title',
]);

/** Calls whose first argument is shown to the person as it is (`placeholder` is CodeMirror's). */
const shown_calls = new Set(['alert', 'confirm', 'prompt', 'showToast', 'toast', 'placeholder']);

/** DOM properties whose text a person sees or hears, for elements the code builds itself. */
const shown_properties = new Set(['textContent', 'innerText', 'title', 'placeholder', 'alt', 'ariaLabel']);

/** Native dialogs: the title, message and file-type names of their options object are shown. */
const dialog_calls = new Set(['saveDialog', 'openDialog']);
const dialog_fields = new Set(['title', 'message', 'name']);

const has_letter = /\p{L}/u;

/** The literal pieces of an expression that end up in the rendered text as they are. */
function renderedLiterals(expression: ts.Expression): string[] {
  if (ts.isStringLiteral(expression) || ts.isNoSubstitutionTemplateLiteral(expression)) return [expression.text];
  if (ts.isTemplateExpression(expression)) {
    return [expression.head.text, ...expression.templateSpans.map((span) => span.literal.text)];
  }
  if (ts.isParenthesizedExpression(expression) || ts.isAsExpression(expression) || ts.isNonNullExpression(expression)) {
    return renderedLiterals(expression.expression);
  }
  if (ts.isConditionalExpression(expression)) {
    return [...renderedLiterals(expression.whenTrue), ...renderedLiterals(expression.whenFalse)];
  }
  if (ts.isBinaryExpression(expression)) {
    const operator = expression.operatorToken.kind;
    if (operator === ts.SyntaxKind.PlusToken || operator === ts.SyntaxKind.BarBarToken || operator === ts.SyntaxKind.QuestionQuestionToken) {
      return [...renderedLiterals(expression.left), ...renderedLiterals(expression.right)];
    }
    // `cond && 'text'` renders its right side.
    if (operator === ts.SyntaxKind.AmpersandAmpersandToken) return renderedLiterals(expression.right);
  }
  return [];
}

function calledName(call: ts.CallExpression): string | undefined {
  const callee = call.expression;
  if (ts.isIdentifier(callee)) return callee.text;
  if (ts.isPropertyAccessExpression(callee)) return callee.name.text;
  return undefined;
}

function isDialogCall(call: ts.CallExpression): boolean {
  const callee = call.expression;
  if (ts.isPropertyAccessExpression(callee) && ts.isIdentifier(callee.expression) && callee.expression.text === 'dialogService') return true;
  return dialog_calls.has(calledName(call) ?? '');
}

/** The shown fields of a dialog's options, down through its list of file filters. */
function dialogLiterals(options: ts.Expression, found: (node: ts.Node, expression: ts.Expression) => void): void {
  if (ts.isArrayLiteralExpression(options)) {
    for (const element of options.elements) dialogLiterals(element, found);
    return;
  }
  if (!ts.isObjectLiteralExpression(options)) return;
  for (const property of options.properties) {
    if (!ts.isPropertyAssignment(property)) continue;
    if (dialog_fields.has(property.name.getText())) found(property, property.initializer);
    else dialogLiterals(property.initializer, found);
  }
}

/**
 * Every hard-coded text of one source file. `allowed` holds whole texts that are not words of
 * any language (product names, key caps) and may stand as written.
 */
export function findHardCodedTexts(file: string, source: string, allowed: ReadonlySet<string>): TextFinding[] {
  const tree = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const findings: TextFinding[] = [];
  const report = (node: ts.Node, raw: string) => {
    const text = raw.replace(/\s+/g, ' ').trim();
    if (!has_letter.test(text) || allowed.has(text)) return;
    findings.push({ file, line: tree.getLineAndCharacterOfPosition(node.getStart(tree)).line + 1, text });
  };
  const reportAll = (node: ts.Node, expression: ts.Expression) => {
    for (const literal of renderedLiterals(expression)) report(node, literal);
  };

  const visit = (node: ts.Node): void => {
    if (ts.isJsxText(node)) {
      report(node, node.text);
    } else if (ts.isJsxExpression(node) && node.expression && (ts.isJsxElement(node.parent) || ts.isJsxFragment(node.parent))) {
      reportAll(node, node.expression);
    } else if (ts.isJsxAttribute(node) && shown_attributes.has(node.name.getText(tree)) && node.initializer) {
      const value = node.initializer;
      if (ts.isStringLiteral(value)) report(node, value.text);
      else if (ts.isJsxExpression(value) && value.expression) reportAll(node, value.expression);
    } else if (ts.isCallExpression(node) && shown_calls.has(calledName(node) ?? '') && node.arguments[0]) {
      reportAll(node, node.arguments[0]);
    } else if (
      ts.isBinaryExpression(node) &&
      node.operatorToken.kind === ts.SyntaxKind.EqualsToken &&
      ts.isPropertyAccessExpression(node.left) &&
      shown_properties.has(node.left.name.text)
    ) {
      reportAll(node, node.right);
    } else if (ts.isCallExpression(node) && calledName(node) === 'setAttribute' && node.arguments.length === 2) {
      const [name, value] = node.arguments;
      if (name && value && ts.isStringLiteral(name) && shown_attributes.has(name.text)) reportAll(node, value);
    } else if (ts.isCallExpression(node) && isDialogCall(node)) {
      for (const argument of node.arguments) {
        if (ts.isStringLiteral(argument) || ts.isTemplateExpression(argument)) reportAll(node, argument);
        else dialogLiterals(argument, reportAll);
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(tree);
  return findings;
}
