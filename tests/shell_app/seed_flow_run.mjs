// Gives the smoke run's Flow panel a run in motion: an index maintenance the fake service holds
// running, and the record the vault keeps of it, as a page that started it would have left them.
//
//   node seed_flow_run.mjs REMOTE_URL VAULT
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [remote, vault] = process.argv.slice(2);
if (!remote || !vault) {
  console.error('usage: node seed_flow_run.mjs REMOTE_URL VAULT');
  process.exit(2);
}
const auth = { Authorization: 'Bearer test-key', 'Content-Type': 'application/json' };
await fetch(`${remote}/__fake/script`, {
  method: 'POST',
  body: JSON.stringify({ tasks: [{ name: 'conduit.context.index', frames: [], final: { hold: true } }] }),
});
const submitted = await fetch(`${remote}/api/task/submit-async`, {
  method: 'POST',
  headers: auth,
  body: JSON.stringify({ name: 'conduit.context.index', params: {}, namespace: 'master' }),
});
const { task_id: taskId } = await submitted.json();
const runId = `task:${taskId}`;
const now = new Date().toISOString();
const folder = join(vault, '.quorvantis', 'conduit', 'flow');
mkdirSync(folder, { recursive: true });
const record = {
  schema_version: 3,
  run_id: runId,
  capability_name: 'conduit.context.index',
  title: 'Long-term index',
  current_activity: null,
  result_summary: null,
  artifacts: [],
  steps: [],
  chat_filename: null,
  uses_project_boundary_snapshot: false,
  orchestration_state: 'active',
  orchestration_step: 0,
  completion_kind: null,
  created_at: now,
  updated_at: now,
};
writeFileSync(join(folder, `${encodeURIComponent(runId)}.json`), JSON.stringify(record, null, 2));
