// The fake service's steered chat turns: without a queued script, a chat turn whose message is
// "/fake steps <path>" runs tools the way a model would, one step at a time, so a test can start
// a tool turn by typing, as a person does. A queued script always wins.
//
//   step 1 (no tool results yet)     asks quor.vault.list of the path's folder
//   step 2 (after the listing)       asks quor.vault.read of the path
//   step 3 (after the read)          answers in words, naming what it read
//
// Each step also streams its text, as a model narrating its actions does.

const STEPS_COMMAND = /^\/fake steps\s+(\S.*)$/;

/** The path a steered message names, or null for any other message. */
export function steeredStepsPath(message) {
  if (typeof message !== 'string') return null;
  const match = STEPS_COMMAND.exec(message.trim());
  return match ? match[1].trim() : null;
}

const folderOf = (path) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '.');

function turn(text, requests) {
  return {
    frames: [{ frame: { type: 'text', content: text } }],
    final: {
      status: 'done',
      result: { outcome: requests.length > 0 ? 'requires_action' : 'completed', response_text: text, tool_requests: requests },
    },
  };
}

export function createStepsRoutes() {
  function reset() {}

  /** The script of a steered chat turn, or null when the submit is not one. */
  function script(body) {
    if (body?.name !== 'chat.turn') return null;
    const path = steeredStepsPath(body.params?.message);
    if (path === null) return null;
    const results = Array.isArray(body.params?.tool_results) ? body.params.tool_results : [];
    const last = results.at(-1)?.capability_id;
    if (results.length === 0) {
      return turn(`Looking in ${folderOf(path)}.\n\n`, [{ call_id: 'steps_list', capability_id: 'quor.vault.list', arguments: { directory: folderOf(path), depth: 1 } }]);
    }
    if (last === 'quor.vault.list') {
      return turn(`Reading ${path}.\n\n`, [{ call_id: 'steps_read', capability_id: 'quor.vault.read', arguments: { path } }]);
    }
    const read = results.find((entry) => entry.capability_id === 'quor.vault.read');
    const status = read?.result?.status ?? 'failed';
    return turn(status === 'ok' ? `I read ${path}.` : `I could not read ${path}.`, []);
  }

  function api() {
    return false;
  }

  function control() {
    return false;
  }

  return { reset, script, api, control };
}
