#!/usr/bin/env bash
# The media catalog end to end through the command tool, as the page drives it: one coprocess, so
# sessions, cursors and the authority sessions of the opener carry from call to call.
set -u
tool="$1"
. "$(dirname "$0")/../support/throwaway_home.sh"

vault="$root/V"
mkdir -p "$vault"

coproc INVOKE { "$tool" 2>/dev/null; }
reply=""
ask() {  # command, args JSON
  printf '{"cmd":"%s","args":%s}\n' "$1" "$2" >&"${INVOKE[1]}"
  IFS= read -r reply <&"${INVOKE[0]}" || reply="(no answer)"
}
field() {  # key of a string or null in the reply
  printf '%s' "$reply" | sed -n -e 's/.*"'"$1"'":\("[^"]*"\|null\).*/\1/p' | tr -d '"'
}
number() {  # key of a number in the reply
  printf '%s' "$reply" | sed -n -e 's/.*"'"$1"'":\([0-9]*\).*/\1/p'
}
entry() {  # key
  printf '{"key":"%s","location":"p/%s.png","observation":{"byteLength":3,"modifiedNs":"1","fileIdentity":"2:3","changeToken":"4:5"},"verifiedFingerprint":"sha256:%s","assetId":"fac_asset_123e4567-e89b-42d3-a456-426614174000","verifiedByteLength":3,"verifiedAt":"2026-12-15T00:00:00.000Z","hashVersion":"sha256-v1"}' \
    "$1" "$1" "$(printf '%064d' 0)"
}
upserts() {  # first, last: a delta list of upserts of keys kNNNNN
  local list="" i
  for ((i = $1; i <= $2; i++)); do
    list="$list${list:+,}{\"kind\":\"upsert\",\"entry\":$(entry "$(printf 'k%05d' "$i")")}"
  done
  printf '[%s]' "$list"
}
epoch=facet_runtime_epoch_1

ask resolve_vault_bookmark '{"path":"'"$vault"'"}'
ask settings_resolve_vault_identity '{"vaultPath":"'"$vault"'"}'
vault_id=$(printf '%s' "$reply" | sed -e 's/.*"vaultId":"\([^"]*\)".*/\1/')
ask facet_vault_authority_open '{"shellSelectedVaultRoot":"'"$vault"'"}'
session=$(printf '%s' "$reply" | sed -n -e 's/^{"ok":{"authoritySessionId":"\([0-9a-f]\{64\}\)"}}$/\1/p')
[ -n "$session" ] || expect "authority session" '(64 hex)' "$reply"
open_args() {  # authority session, access
  printf '{"vaultAuthoritySessionId":"%s","runtimeEpoch":"%s","access":"%s"}' "$1" "$epoch" "$2"
}

# ---- A first scan on a fresh vault ----
ask facet_catalog_index_open "$(open_args "$session" writer)"
writer=$(field sessionId)
expect "writer on a fresh vault" '{"ok":{"sessionId":"'"$writer"'","sessionKind":"writer","schemaVersion":1,"entryCount":0,"cursor":null}}' "$reply"
ask facet_catalog_index_open "$(open_args "$session" lurker)"
expect "unknown access" "invalid args \`access\`" "$(printf '%s' "$reply" | sed -n -e 's/^{"err":"\(invalid args `access`\).*/\1/p')"
ask facet_catalog_index_checkpoint '{"sessionId":"'"$writer"'","operations":[{"kind":"upsert","entry":'"$(entry a)"'}]}'
expect "checkpoint segment" 1 "$(number contentSegmentsWritten)"
ask facet_catalog_index_checkpoint '{"sessionId":"'"$writer"'","operations":"nope"}'
expect "operations not a list" '{"err":"FACET_CATALOG_INVALID_REQUEST"}' "$reply"
ask facet_catalog_index_complete_scan_cancellable '{"sessionId":"'"$writer"'"}'
expect "complete scan count" 1 "$(number entryCount)"
expect "complete scan writes no content" 0 "$(number contentSegmentsWritten)"

catalog=$(find "$root/data" -type d -name facet-catalog | head -n 1)
expect "catalog folder mode" 700 "$(stat -c %a "$catalog")"
current=$(cat "$catalog/CURRENT")
case "$current" in [0-9a-f]*) ;; *) current="" ;; esac
expect "CURRENT is 64 hex digits and a newline" "65" "$(wc -c < "$catalog/CURRENT" | tr -d ' ')"
expect "CURRENT digits" "" "$(printf '%s' "$current" | tr -d '0-9a-f')"
gen="$catalog/generations/$current"
expect "TAIL" "3" "$(cat "$gen/TAIL")"
expect "TAIL bytes" "2" "$(wc -c < "$gen/TAIL" | tr -d ' ')"
for file in "$catalog/CURRENT" "$gen/TAIL" "$gen/segment-00000001.ndjson" "$gen/segment-00000002.ndjson"; do
  expect "file mode of $(basename "$file")" 600 "$(stat -c %a "$file")"
done
scan_id=$(sed -n -e 's/.*"scan_id":"\([0-9a-f]\{64\}\)".*/\1/p' "$gen/segment-00000002.ndjson")
expect "segment 1" '{"kind":"upsert","schema_version":1,"scan_id":"'"$scan_id"'","entry":'"$(entry a)"'}' "$(cat "$gen/segment-00000001.ndjson")"
expect "segment 2" '{"kind":"complete_scan","schema_version":1,"scan_id":"'"$scan_id"'"}' "$(cat "$gen/segment-00000002.ndjson")"
expect "segment 2 ends with its newline" 1 "$(wc -l < "$gen/segment-00000002.ndjson" | tr -d ' ')"

# ---- Deltas and their binding ----
delta_args() {  # authority session, epoch, operations
  printf '{"vaultAuthoritySessionId":"%s","runtimeEpoch":"%s","operations":%s}' "$1" "$2" "$3"
}
five='[{"kind":"upsert","entry":'"$(entry b)"'},{"kind":"upsert","entry":'"$(entry c)"'},{"kind":"upsert","entry":'"$(entry d)"'},{"kind":"tombstone","key":"x"},{"kind":"tombstone","key":"y"}]'
ask facet_catalog_index_commit_delta "$(delta_args "$session" "$epoch" "$five")"
expect "delta counts" '"operationCount":5,"upsertCount":3,"tombstoneCount":2}}' "$(printf '%s' "$reply" | sed -e 's/.*},//')"
expect "delta metrics" '1 1 0 2' "$(number checkpointCount) $(number contentSegmentsWritten) $(number fullCatalogRewrites) $(printf '%s' "$reply" | sed -n -e 's/.*"metrics":{.*"tombstoneCount":\([0-9]*\)}.*/\1/p')"
expect "binding" '{"schemaVersion":1,"authoritySessionId":"'"$session"'","runtimeEpoch":"facet_runtime_epoch_1","revision":1}' "$(cat "$catalog/DELTA_BINDING.json")"
expect "binding file mode" 600 "$(stat -c %a "$catalog/DELTA_BINDING.json")"
ask facet_catalog_index_commit_delta "$(delta_args "$session" facet_runtime_epoch_2 '[{"kind":"tombstone","key":"x"}]')"
expect "another epoch" '{"err":"FACET_CATALOG_STALE_RUNTIME_EPOCH"}' "$reply"
ask facet_vault_authority_open '{"shellSelectedVaultRoot":"'"$vault"'"}'
second=$(printf '%s' "$reply" | sed -n -e 's/^{"ok":{"authoritySessionId":"\([0-9a-f]\{64\}\)"}}$/\1/p')
ask facet_catalog_index_commit_delta "$(delta_args "$second" "$epoch" '[{"kind":"tombstone","key":"x"}]')"
expect "a second live session" '{"err":"FACET_CATALOG_WRITER_BUSY"}' "$reply"
ask facet_vault_authority_revoke '{"authoritySessionId":"'"$session"'"}'
ask facet_catalog_index_commit_delta "$(delta_args "$second" "$epoch" "$(upserts 1 150)")"
expect "revision 2" '"revision":2}' "$(sed -e 's/.*,//' "$catalog/DELTA_BINDING.json")"
ask facet_catalog_index_commit_delta "$(delta_args "$second" "$epoch" "$(upserts 151 296)")"
expect "second delta" 146 "$(number upsertCount)"

# ---- Paging 300 entries ----
ask facet_catalog_index_open "$(open_args "$second" reader)"
reader=$(field sessionId)
first_cursor=$(field cursor)
expect "reader count" 300 "$(number entryCount)"
ask facet_catalog_index_read_batch '{"sessionId":"'"$reader"'","cursor":"'"$first_cursor"'"}'
expect "first page" 256 "$(printf '%s' "$reply" | grep -o '"key":' | wc -l | tr -d ' ')"
next=$(field nextCursor)
ask facet_catalog_index_read_batch '{"sessionId":"'"$reader"'","cursor":"'"$first_cursor"'"}'
expect "first cursor is stale" '{"err":"FACET_CATALOG_STALE_CURSOR"}' "$reply"
ask facet_catalog_index_read_batch '{"sessionId":"'"$reader"'","cursor":"'"$next"'"}'
expect "second page" 44 "$(printf '%s' "$reply" | grep -o '"key":' | wc -l | tr -d ' ')"
expect "done" '"nextCursor":null,"done":true}}' "$(printf '%s' "$reply" | sed -e 's/.*],//')"

# ---- The status word ----
maintenance=67e55044-10b1-426f-9247-bb680e5fe0c8
token='{"runtimeEpoch":"'$maintenance'","expectedVaultId":"'"$vault_id"'","expectedContextGeneration":1}'
ask settings_embedding_maintenance_start_runtime '{"runtimeEpoch":"'$maintenance'"}'
ask settings_embedding_maintenance_begin_rebind '{"runtimeEpoch":"'$maintenance'","contextGeneration":1}'
ask settings_embedding_maintenance_finish_rebind '{"token":'"$token"',"vaultPath":"'"$vault"'"}'
ask settings_privacy_index_status '{"token":'"$token"'}'
expect "ready while a reader is open" '"facet":{"status":"ready"}}}' "$(printf '%s' "$reply" | sed -e 's/.*"crystal":{[^}]*},//')"
ask facet_catalog_index_abort '{"sessionId":"'"$reader"'"}'
expect "reader aborted" '{"ok":{"revoked":true}}' "$reply"
ask settings_privacy_index_status '{"token":'"$token"'}'
expect "not-open after abort" '"facet":{"status":"not-open"}}}' "$(printf '%s' "$reply" | sed -e 's/.*"crystal":{[^}]*},//')"

# ---- 600 unseen keys ----
ask facet_catalog_index_commit_delta "$(delta_args "$second" "$epoch" "$(upserts 297 546)")"
ask facet_catalog_index_commit_delta "$(delta_args "$second" "$epoch" "$(upserts 547 596)")"
ask facet_catalog_index_open "$(open_args "$second" writer)"
expect "600 entries" 600 "$(number entryCount)"
writer=$(field sessionId)
tail_before=$(cat "$gen/TAIL")
ask facet_catalog_index_complete_scan_cancellable '{"sessionId":"'"$writer"'"}'
expect "everything tombstoned" 0 "$(number entryCount)"
sizes=""
for ((ordinal = tail_before; ordinal < tail_before + 4; ordinal++)); do
  sizes="$sizes $(wc -l < "$gen/$(printf 'segment-%08d.ndjson' "$ordinal")" | tr -d ' ')"
done
expect "tombstone segments" " 256 256 88 1" "$sizes"

# ---- A stray file in the generation ----
printf 'finder' > "$gen/.DS_Store"
for access in reader writer; do
  ask facet_catalog_index_open "$(open_args "$second" "$access")"
  expect "stray file, $access" '{"err":"FACET_CATALOG_CORRUPT"}' "$reply"
done
expect "stray file stays" finder "$(cat "$gen/.DS_Store")"
ask facet_catalog_local_state_clear '{"vaultAuthoritySessionId":"'"$second"'"}'
expect "clear" '{"ok":{"revokedSessions":0}}' "$reply"
[ -e "$catalog/CURRENT" ] && expect "catalog removed" "(gone)" "(still there)"
ask facet_catalog_index_open "$(open_args "$second" reader)"
expect "empty after clear" 0 "$(number entryCount)"

exec {INVOKE[1]}>&-
wait "$INVOKE_PID" 2>/dev/null
[ "$failures" -eq 0 ] && echo "invoke facet catalog: all checks passed"
exit "$failures"
