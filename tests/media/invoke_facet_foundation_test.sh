#!/usr/bin/env bash
# The media foundation end to end through the command tool, as the page drives it: the tool runs
# as a coprocess so each call can use what an earlier one answered (the session id), and every
# call shares the same services.
set -u
tool="$1"
. "$(dirname "$0")/../support/throwaway_home.sh"

vault="$root/V"
mkdir -p "$vault/p" "$vault/stage" "$vault/notes" "$root/bare" "$root/.stash/W/.quorvantis"
printf 'png bytes' > "$vault/p/a.png"
ln -s "$vault/p" "$vault/l"
printf 'note' > "$vault/notes/n.md"
sha_of() { printf '%s' "$1" | sha256sum | cut -d' ' -f1; }

coproc INVOKE { "$tool" 2>/dev/null; }
reply=""
ask() {  # command, args JSON
  printf '{"cmd":"%s","args":%s}\n' "$1" "$2" >&"${INVOKE[1]}"
  IFS= read -r reply <&"${INVOKE[0]}" || reply="(no answer)"
}
session_args() {  # extra members after the session id
  printf '{"authoritySessionId":"%s"%s}' "$session" "${1:+,$1}"
}

# ---- Opening a session on a vault the application knows ----
ask resolve_vault_bookmark '{"path":"'"$vault"'"}'
expect "bookmark resolved" '{"ok":"'"$vault"'"}' "$reply"
ask settings_resolve_vault_identity '{"vaultPath":"'"$vault"'"}'
case "$reply" in '{"ok":{"vaultId":"'*) ;; *) expect "identity claimed" '(a vault id)' "$reply" ;; esac
vault_id=$(printf '%s' "$reply" | sed -e 's/.*"vaultId":"\([^"]*\)".*/\1/')
cp "$vault/.quorvantis/vault.json" "$root/.stash/W/.quorvantis/vault.json"

ask facet_vault_authority_open '{"shellSelectedVaultRoot":"'"$vault"'"}'
session=$(printf '%s' "$reply" | sed -n -e 's/^{"ok":{"authoritySessionId":"\([0-9a-f]\{64\}\)"}}$/\1/p')
[ -n "$session" ] || expect "opener answers a 64-hex id" '{"ok":{"authoritySessionId":"<64 hex>"}}' "$reply"

# A link to the known vault whose own name lies outside the file-access scope.
mkdir -p "$root/.links" && ln -s "$vault" "$root/.links/V"
for refused in "$root/bare" "$vault/.quorvantis" "$root/.stash/W" "relative/V" "$root/missing" "$root/.links/V"; do
  ask facet_vault_authority_open '{"shellSelectedVaultRoot":"'"$refused"'"}'
  expect "opener refuses $refused" '{"err":"FACET_VAULT_AUTHORITY_INVALID"}' "$reply"
done
[ -e "$root/bare/.quorvantis" ] && expect "no identity created" "(none)" "$(ls -A "$root/bare")"

# ---- Guarded paths ----
ask facet_sha256_file "$(session_args '"vaultRelativePath":"l/a.png"')"
expect "hash under a linked folder" '{"err":"VAULT_PATH_SYMLINK_BREAKOUT: vaultRelativePath"}' "$reply"
ask facet_observe_file "$(session_args '"vaultRelativePath":"l/a.png"')"
expect "observation under a linked folder" '{"err":"FACET_MEDIA_PATH_REJECTED"}' "$reply"
ask facet_sha256_file "$(session_args '"vaultRelativePath":"./p/a.png"')"
expect "leading dot" '{"err":"VAULT_PATH_TRAVERSAL: vaultRelativePath"}' "$reply"
ask facet_sha256_file "$(session_args '"vaultRelativePath":"p//./a.png"')"
expect "doubled separator and inner dot" '{"ok":{"sha256":"'"$(sha_of 'png bytes')"'","byteLength":9}}' "$reply"
ask facet_sha256_file '{"authoritySessionId":"'"$(printf '%064d' 0)"'","vaultRelativePath":"p/a.png"}'
expect "unknown session" '{"err":"FACET_VAULT_AUTHORITY_REVOKED"}' "$reply"

# ---- Observation and the cancellable hash ----
ask facet_observe_file "$(session_args '"vaultRelativePath":"p/a.png"')"
observation=$(printf '%s' "$reply" | sed -n -e 's/^{"ok":\({"byteLength":9,"modifiedNs":"[0-9]*","fileIdentity":"[0-9]*:[0-9]*","changeToken":"[0-9]*:[0-9]*"}\)}$/\1/p')
[ -n "$observation" ] || expect "observation record" '{"ok":{"byteLength":9,...}}' "$reply"
request="hash-request-000001"
ask facet_sha256_file_cancellable "$(session_args '"vaultRelativePath":"p/a.png","requestId":"'$request'","expectedObservation":'"$observation")"
expect "cancellable hash" '{"ok":{"sha256":"'"$(sha_of 'png bytes')"'","byteLength":9,"observationAfter":'"$observation"'}}' "$reply"
ask facet_cancel_sha256 '{"requestId":"hash-request-000002"}'
expect "cancel before the request" '{"ok":false}' "$reply"
ask facet_sha256_file_cancellable "$(session_args '"vaultRelativePath":"p/a.png","requestId":"hash-request-000002","expectedObservation":'"$observation")"
expect "pre-cancelled request" '{"err":"FACET_MEDIA_CANCELLED"}' "$reply"
ask facet_sha256_file_cancellable "$(session_args '"vaultRelativePath":"p/a.png","requestId":"hash-request-000003","expectedObservation":{"byteLength":9}')"
expect "observation without its keys" '{"err":"invalid args `expectedObservation` for command `facet_sha256_file_cancellable`: missing field `modifiedNs`"}' "$reply"

# ---- Commits ----
printf 'generated' > "$vault/stage/g.bin"
digest=$(sha_of generated)
commit_args() {  # staging, final, digest
  session_args '"stagingVaultRelativePath":"'"$1"'","finalVaultRelativePath":"'"$2"'","expectedSha256":"'"$3"'"'
}
ask facet_commit_media_exclusive "$(commit_args stage/g.bin media/out/g.bin "$digest")"
expect "commit created" '{"ok":{"disposition":"created","finalVaultRelativePath":"media/out/g.bin"}}' "$reply"
expect "published bytes" generated "$(cat "$vault/media/out/g.bin")"
[ -e "$vault/stage/g.bin" ] && expect "staging removed" "(gone)" "(still there)"
printf 'generated' > "$vault/stage/g.bin"
ask facet_commit_media_exclusive "$(commit_args stage/g.bin media/out/g.bin "$digest")"
expect "commit retried" '{"ok":{"disposition":"idempotent_existing","finalVaultRelativePath":"media/out/g.bin"}}' "$reply"
printf 'other' > "$vault/stage/o.bin"
ask facet_commit_media_exclusive "$(commit_args stage/o.bin media/out/g.bin "$(sha_of other)")"
expect "other bytes at the final name" '{"err":"FINAL_PATH_CONFLICT"}' "$reply"
expect "staging kept on conflict" other "$(cat "$vault/stage/o.bin")"
ask facet_commit_media_exclusive "$(commit_args stage/o.bin media/o.bin "$digest")"
expect "staging does not match" '{"err":"STAGING_SHA256_MISMATCH"}' "$reply"
[ -e "$vault/media/o.bin" ] && expect "no final file on mismatch" "(none)" "(created)"
upper=$(printf '%s' "$digest" | tr a-f A-F)
ask facet_commit_media_exclusive "$(commit_args stage/o.bin fresh/o.bin "$upper")"
expect "upper-case digest" '{"err":"expectedSha256 must be lowercase SHA-256 hex"}' "$reply"
[ -e "$vault/fresh" ] && expect "no folder for a refused digest" "(none)" "(created)"

# ---- Records ----
ask facet_atomic_replace_text "$(session_args '"vaultRelativePath":".quorvantis/facet/assets/a.md","utf8Contents":"---\nschema: x\n---\n"')"
expect "record written" '{"ok":null}' "$reply"
expect "record bytes" $'---\nschema: x\n---' "$(cat "$vault/.quorvantis/facet/assets/a.md")"
for outside in notes/n.md .quorvantis/vault.json elsewhere/x.md; do
  ask facet_atomic_replace_text "$(session_args '"vaultRelativePath":"'$outside'","utf8Contents":"overwritten"')"
  expect "record outside the records folder: $outside" '{"err":"VAULT_PATH_OUTSIDE_AUTHORITY: vaultRelativePath"}' "$reply"
done
expect "note untouched" note "$(cat "$vault/notes/n.md")"
[ -e "$vault/elsewhere" ] && expect "no folder outside the records folder" "(none)" "(created)"

# ---- Privacy status ----
epoch=67e55044-10b1-426f-9247-bb680e5fe0c8
token='{"runtimeEpoch":"'$epoch'","expectedVaultId":"'"$vault_id"'","expectedContextGeneration":1}'
ask settings_privacy_index_status '{"token":'"$token"'}'
expect "no maintenance runtime" '{"err":"embedding-maintenance-unavailable"}' "$reply"
ask settings_embedding_maintenance_start_runtime '{"runtimeEpoch":"'$epoch'"}'
ask settings_embedding_maintenance_begin_rebind '{"runtimeEpoch":"'$epoch'","contextGeneration":1}'
ask settings_embedding_maintenance_finish_rebind '{"token":'"$token"',"vaultPath":"'"$vault"'"}'
expect "bound" '{"ok":null}' "$reply"
not_open='{"status":"not-open"}'
ask settings_privacy_index_status '{"token":'"$token"'}'
expect "four closed stores" '{"ok":{"schemaVersion":1,"expectedVaultId":"'"$vault_id"'","contextGeneration":1,"search":'$not_open',"embedding":'$not_open',"crystal":'$not_open',"facet":'$not_open'}}' "$reply"
ask settings_embedding_maintenance_begin_rebind '{"runtimeEpoch":"'$epoch'","contextGeneration":2}'
ask settings_privacy_index_status '{"token":'"$token"'}'
expect "stale token" '{"err":"vault-context-stale"}' "$reply"

# ---- Revocation ----
ask facet_vault_authority_revoke "$(session_args)"
expect "revoked" '{"ok":true}' "$reply"
ask facet_vault_authority_revoke "$(session_args)"
expect "revoked again" '{"ok":false}' "$reply"
ask facet_sha256_file "$(session_args '"vaultRelativePath":"p/a.png"')"
expect "hash after revocation" '{"err":"FACET_VAULT_AUTHORITY_REVOKED"}' "$reply"

exec {INVOKE[1]}>&-
wait "$INVOKE_PID" 2>/dev/null
[ "$failures" -eq 0 ] && echo "invoke facet foundation: all checks passed"
exit "$failures"
