#!/usr/bin/env bash
# The command tool end to end, in a throw-away home.
set -u
tool="$1"
. "$(dirname "$0")/../support/throwaway_home.sh"

expect "one call" '{"ok":"pong"}' "$("$tool" test_ping '{}')"
out=$("$tool" Test_ping '{}'); status=$?
expect "unknown name" '{"err":"Command Test_ping not found"}' "$out"
expect "unknown name exit status" 1 "$status"
expect "missing key" '{"err":"invalid args `locale` for command `set_ui_locale`: command set_ui_locale missing required key locale"}' "$("$tool" set_ui_locale '{}')"
"$tool" set_ui_locale 'not json' >/dev/null 2>&1; status=$?
expect "usage error exit status" 2 "$status"

session=$(printf '%s\n' \
  '{"cmd":"get_ui_locale","args":{}}' \
  '{"cmd":"set_ui_locale","args":{"locale":"ja"},"label":"editor-1"}' \
  '' \
  '{"cmd":"get_ui_locale"}' \
  '{"args":{}}' \
  '{"cmd":"copy_welcome_bundle","args":{"vaultPath":"'"$root"'/vault"}}' \
  | "$tool" 2>/dev/null)
expected=$(printf '%s\n' '{"ok":null}' '{"ok":null}' '{"ok":"ja"}' \
  '{"err":"request line must be a JSON object with a string \"cmd\""}' '{"ok":true}')
expect "session shares state and keeps call order" "$expected" "$session"
expect "welcome bundle landed" yes "$([ -f "$root/vault/QUORVANTIS/Welcome.md" ] && echo yes)"
expect "locale persisted for the next run" '{"ok":"ja"}' "$("$tool" get_ui_locale '{}')"

# The tool hosts the application's own file-access scope: a vault under a plain folder is
# admitted, one under a folder whose name begins with "." is not.
mkdir -p "$root/plain/v" "$root/.hidden/v"
printf 'hi\n' >"$root/plain/v/a.md"
printf 'hi\n' >"$root/.hidden/v/a.md"
out=$("$tool" project_member_observe '{"vaultPath":"'"$root"'/plain/v","relativePath":"a.md"}')
expect "plain folder admitted" '"byte_length":3' "$(printf '%s' "$out" | grep -o '"byte_length":3')"
expect "dot folder refused" '{"err":"PROJECT_MEMBER_VAULT_UNAUTHORIZED"}' \
  "$("$tool" project_member_observe '{"vaultPath":"'"$root"'/.hidden/v","relativePath":"a.md"}')"

[ "$failures" -eq 0 ] && echo "invoke tool: all checks passed"
exit "$failures"
