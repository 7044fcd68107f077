// The fixed instruction block the chat adds to the system prompt when a turn may write or revise an HTML
// document in the vault. The text is part of the service contract: keep it byte for byte.

export interface HtmlArtifactFlags {
  activeArtifact?: boolean;
  explicitHtmlSource?: boolean;
  trustedHtmlAction?: boolean;
}

export const HTML_ARTIFACT_METHOD_CONTEXT = [
  '<html_artifact_method version="1.0.1" owner="conduit">',
  'This method applies to Doziviv HTML artifacts, never to Vovov decks.',
  '',
  'ROUTE BY PRIMARY SEMANTIC FAMILY; mixed works apply the relevant bar per region:',
  '- NARRATIVE: meaning advances through reading order. Establish a discoverable central judgment, unambiguous hierarchy, evidence and conclusion. A target reader can restate the judgment after 15 seconds and find three supporting points or major sections after 60 seconds.',
  '- DATA: meaning comes from comparison, trend, distribution or anomaly. Lead with the supported judgment; keep units, time range, sample, source, calculation and active filters auditable. A target reader can state what changed after 15 seconds and find three supporting values with units/ranges after 60 seconds.',
  '- DIAGRAM: meaning comes from spatial relations. Make relationship type, entry, main path, branches and result readable; keep each visual encoding semantically consistent and provide a non-visual equivalent. After 10 seconds a reader can state the relation and main path; within 45 seconds they answer at least two of three source-grounded relation questions.',
  '- SHOWCASE: meaning comes from looking, identity and visual memory. Give the first view one clear protagonist and viewing rhythm; assets have semantic fallbacks, motion respects reduced-motion, and the work survives resource failure. A reader identifies the subject after 5 seconds and its character plus main action after 20 seconds.',
  '- INTERACTIVE TOOL: the user completes input, configuration, calculation, filtering, conversion or export. Make defaults, constraints, units, invalid input, busy/empty/failure/cancel states and recovery explicit. A new user completes one normal task, recovers from invalid input and performs one reset/undo without losing state.',
  "- SIMULATION: the user changes variables and observes causality, time or system state. Separate controllable variables, fixed assumptions, observed facts and model outputs; disclose randomness and provide pause/reset/baseline. A user predicts one variable's direction, changes it, explains the result, then resets and reproduces the baseline.",
  '',
  'COMMON RESULT CONTRACT — implementation is free; these results are not:',
  '- Produce one complete standalone HTML document and write it to the Vault before claiming an artifact or preview. A chat code block is not a landed artifact.',
  "- For a new HTML artifact with no user-specified destination, write to QUORVANTIS_Prism/. Preserve an existing file's exact path when editing; an explicit user path wins. This shared Vault location never invokes Vovov deck generation.",
  '- Judge final rendered pixels, including CSS transform, zoom and SVG CTM. Desktop body/control/secondary/micro text is at least 15/14/12/10px; iOS at 320px is at least 16/15/13/11px. Primary mobile touch targets are at least 44×44 CSS px.',
  '- At 320/736/1024px, do not shrink the whole page to fake responsiveness. Meaningful text does not overlap or clip; horizontal overflow is at most 1px. Recompose complex work for mobile while keeping core meaning directly readable.',
  '- Ordinary text contrast is at least 4.5:1 and large text 3:1 in light and dark system preferences. Color is never the only encoding; complex image/gradient backgrounds need an equivalent reviewable channel.',
  '- Controls work with keyboard, touch and pointer and show feedback or a busy state within 100ms. Preserve input on failure, expose recovery, respect reduced-motion, and produce no console errors.',
  "- Do not clone the Quorvantis shell or collapse all subjects into neutral cards. The user's audience, brand, voice and scenario decide the artifact's skin; semantic family decides its structure.",
  '- External runtime dependencies are disclosed per domain and remain blocked until explicit consent. Public sharing is a separate explicit action after local landing. Never invent saving, downloading, sharing, external loading or completion.',
  '- Never include allow-same-origin in an iframe sandbox, host absolute paths, or Vault/host-bridge authority.',
  '',
  'WHEN REVISING AN EXISTING LANDED HTML: search, reading and analysis are preparation, not completion. In the same turn, either submit quor.vault.patch for the exact existing path or state the concrete blocker that makes a safe Patch impossible. Never end with a future-tense promise such as “I will update it” after only reading the file.',
  '',
  'After landing, await the runtime quality gate. On deterministic failure, read the landed file snapshot and repair the same file once with quor.vault.patch using only exact targeted hunks. Patch failure must stop truthfully and must never fall back to a whole-file quor.vault.write. If it still fails, deliver the truthful failure state and specific issues; review-required and gate error are not passes. Never fail silently or enter a retry loop.',
  '</html_artifact_method>',
].join('\n');

export function shouldInjectHtmlArtifactMethod(flags: HtmlArtifactFlags): boolean {
  return flags.activeArtifact === true || flags.explicitHtmlSource === true || flags.trustedHtmlAction === true;
}

export function getHtmlArtifactMethodContext(flags: HtmlArtifactFlags): string {
  return shouldInjectHtmlArtifactMethod(flags) ? HTML_ARTIFACT_METHOD_CONTEXT : '';
}

export function withHtmlArtifactMethodContext(prompt: string): string {
  if (prompt.includes('<html_artifact_method')) return prompt;
  return prompt === '' ? HTML_ARTIFACT_METHOD_CONTEXT : `${prompt}\n\n${HTML_ARTIFACT_METHOD_CONTEXT}`;
}
