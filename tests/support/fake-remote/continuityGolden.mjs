// Writes the golden conversation of the context atlas (continuityGolden.json beside this script):
// a history note, the messages and base index it must give, and two atlas deliveries over it,
// every hash and id derived here from the text with node:crypto and this file's own canonical
// JSON. The UI's tests check their reader, hashes and proofs against it; the fake service's tests
// check the fake's derivations against it. What a message is indexed by (its terms and exact
// identifiers) is written out by hand from the indexing rules, not computed.
//
//   node tests/support/fake-remote/continuityGolden.mjs          rewrites the JSON
//   node tests/support/fake-remote/continuityGolden.mjs --check  fails when the JSON is stale

import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const sha = (text) => createHash('sha256').update(text, 'utf8').digest('hex');
const sorted = (value) =>
  Array.isArray(value)
    ? value.map(sorted)
    : value !== null && typeof value === 'object'
      ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted(value[key])]))
      : value;
const json = (value) => JSON.stringify(sorted(value));
const hashOfMessages = (messages) => sha(json(messages.map(({ role, content }) => ({ content, role }))));

const chat_filename = '20250101_093000.md';
const conversation_ref = `QUORVANTIS/history/${chat_filename}`;
const conversation_ref_sha256 = sha(conversation_ref);
const context_session_id = 'ctxs_0123456789abcdef0123456789abcdef';
const checksum = sha('test');
const uuid = '550e8400-e29b-41d4-a716-446655440000';

const messages = [
  { role: 'user', content: 'Please move docs/release-notes.md to archive/2024/ before the 10% rollout.' },
  { role: 'assistant', content: `I will move "docs/release-notes.md" after checking https://example.com/status (build ${uuid}).` },
  { role: 'user', content: `Also keep sha256:${checksum} as the checksum.` },
  { role: 'assistant', content: 'Done: the checksum stays.' },
];

// The note as the chat writes it, with a reasoning block, a step marker and a routing comment in
// the first answer: none of them is part of the message.
const note_text = [
  '---',
  'created: 2025-01-01T09:30:00.000Z',
  'title: "Release plan"',
  'mode: auto',
  `context_session_id: "${context_session_id}"`,
  '---',
  '',
  '## User',
  messages[0].content,
  '',
  '## Assistant',
  ':::thinking',
  'The user wants a move.',
  ':::',
  '',
  messages[1].content,
  '',
  `<!-- quorvantis:narrative:v2 ${Buffer.from('[]').toString('base64')} -->`,
  '',
  '<!-- routed: gemini -->',
  '',
  '## User',
  messages[2].content,
  '',
  '## Assistant',
  messages[3].content,
  '',
].join('\n');

const indexed = [
  {
    normalized_terms: ['please', 'move', 'docs', 'release-notes', 'md', 'to', 'archive', '2024', 'before', 'the', '10', 'rollout'],
    exact_identifiers: ['docs/release-notes.md', 'archive/2024', 'Please', 'move', 'docs', 'release-notes.md', 'to', 'archive', 'before', 'the', 'rollout.', '2024', '10%'],
  },
  {
    normalized_terms: ['will', 'move', 'docs', 'release-notes', 'md', 'after', 'checking', 'https', 'example', 'com', 'status', 'build', uuid],
    exact_identifiers: ['https://example.com/status', 'docs/release-notes.md', uuid, 'will', 'move', 'docs', 'release-notes.md', 'after', 'checking', 'https:', 'example.com', 'status', 'build', '446655440000'],
  },
  {
    normalized_terms: ['also', 'keep', 'sha256', checksum, 'as', 'the', 'checksum'],
    exact_identifiers: [`sha256:${checksum}`, 'Also', 'keep', 'as', 'the', 'checksum.'],
  },
  { normalized_terms: ['done', 'the', 'checksum', 'stays'], exact_identifiers: ['Done:', 'the', 'checksum', 'stays.'] },
];

const stubs = messages.map((message, index) => ({
  ordinal: index + 1,
  role: message.role,
  content_sha256: sha(message.content),
  utf8_bytes: Buffer.byteLength(message.content, 'utf8'),
  ...indexed[index],
}));

const message_manifest = {
  schema: 'quorvantis.conduit.context-atlas-message-manifest/v1',
  conversation_ref_sha256,
  context_session_id,
  indexed_through_ordinal: messages.length,
  indexed_prefix_sha256: hashOfMessages(messages),
  messages: stubs,
};

const quote = (ordinal, text) => ({ ordinal, quote: text, quote_sha256: sha(text) });
const withEntryId = (entry) => ({ entry_id: `ctxe_${sha(conversation_ref_sha256 + json(entry)).slice(0, 40)}`, ...entry });
const withSegmentId = (segment) => ({
  schema: 'quorvantis.conduit.context-atlas-segment/v1',
  segment_id: `ctxseg_${sha(json(segment)).slice(0, 40)}`,
  ...segment,
});
const withEventId = (event) => ({ schema: 'quorvantis.conduit.context-atlas-state-event/v1', event_id: `ctxevt_${sha(json(event)).slice(0, 40)}`, ...event });

function segmentOf(start, end, entries, no_semantic_entry_ordinals) {
  return withSegmentId({
    conversation_ref_sha256,
    source_start_ordinal: start,
    source_end_ordinal: end,
    source_sha256: hashOfMessages(messages.slice(start - 1, end)),
    policy_revision: 'cp-1',
    distiller_provider: 'google',
    distiller_model: 'gemini-3.5-flash',
    entries,
    no_semantic_entry_ordinals,
  });
}

function deliveryOf(start, end, segments, state_events, active_state) {
  const bundle = {
    schema: 'quorvantis.conduit.context-atlas-bundle/v1',
    conversation_ref_sha256,
    source_start_ordinal: start,
    source_end_ordinal: end,
    segments,
    state_events,
    active_state,
  };
  const content_sha256 = sha(json(bundle));
  return {
    schema: 'quorvantis.conduit.context-atlas-delivery/v1',
    delivery_id: `ctxd_${sha(`golden:${content_sha256}`).slice(0, 40)}`,
    conversation_ref_sha256,
    source_start_ordinal: start,
    source_end_ordinal: end,
    source_message_count: end - start + 1,
    source_sha256: hashOfMessages(messages.slice(start - 1, end)),
    indexed_through_ordinal: end,
    indexed_prefix_sha256: hashOfMessages(messages.slice(0, end)),
    content_sha256,
    bundle,
    distiller_provider: 'google',
    distiller_model: 'gemini-3.5-flash',
    invocation_count: 1,
    supersedes_delivery_id: null,
  };
}

// Delivery A: messages 1 and 2, a topic and a decision, the decision asserted as open state.
const topic = withEntryId({ kind: 'topic', label: 'Release notes move', evidence: [quote(1, 'docs/release-notes.md')], exact_identifiers: ['docs/release-notes.md'] });
const decision = withEntryId({
  kind: 'decision',
  label: 'Move the notes after the status check',
  evidence: [quote(2, 'I will move "docs/release-notes.md" after checking')],
  exact_identifiers: ['docs/release-notes.md'],
});
const segmentA = segmentOf(1, 2, [topic, decision], []);
const asserted = withEventId({
  entry_id: decision.entry_id,
  kind: 'decision',
  operation: 'assert',
  target_event_ids: [],
  label: decision.label,
  exact_identifiers: decision.exact_identifiers,
  evidence: decision.evidence,
  source_segment_id: segmentA.segment_id,
});
const openState = [{ event_id: asserted.event_id, kind: 'decision', label: decision.label, exact_identifiers: decision.exact_identifiers, evidence_ordinals: [2] }];
const deliveryA = deliveryOf(1, 2, [segmentA], [asserted], openState);

// Delivery B: messages 3 and 4, the checksum as an identifier; the decision stays open.
const identifier = withEntryId({ kind: 'identifier', label: 'Release checksum', evidence: [quote(3, `sha256:${checksum}`)], exact_identifiers: [`sha256:${checksum}`] });
const deliveryB = deliveryOf(3, 4, [segmentOf(3, 4, [identifier], [4])], [], openState);

const golden = {
  chat_filename,
  conversation_ref,
  conversation_ref_sha256,
  context_session_id,
  created_at: '2025-01-01T09:30:00.000Z',
  note_text,
  messages,
  empty_messages_sha256: hashOfMessages([]),
  stub_prefix_sha256: stubs.map((_stub, index) => sha(json(stubs.slice(0, index + 1)))),
  message_manifest,
  deliveries: [deliveryA, deliveryB],
};

const out = join(dirname(fileURLToPath(import.meta.url)), 'continuityGolden.json');
const text = `${JSON.stringify(golden, null, 2)}\n`;
if (process.argv.includes('--check')) {
  if (readFileSync(out, 'utf8') !== text) {
    console.error('continuityGolden.json is stale: run node tests/support/fake-remote/continuityGolden.mjs');
    process.exit(1);
  }
} else {
  writeFileSync(out, text);
}
