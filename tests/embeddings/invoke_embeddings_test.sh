#!/usr/bin/env bash
# The embedding store end to end through the command tool, in a throw-away home: one session of
# calls sharing the same services, as the page makes them.
set -u
tool="$1"
. "$(dirname "$0")/../support/throwaway_home.sh"
vault="$root/vault"
mkdir -p "$vault/a/b" "$vault/a/bc"
record() {  # path, hash, vector, media type
  printf '{"file_path":"%s","content_hash":"%s","vector":%s,"model_id":"m","vault_namespace":"master","embedded_at":"t","token_count":1,"media_type":"%s"}' "$1" "$2" "$3" "$4"
}
echo "same text" > "$vault/a/note.md"
epoch=67e55044-10b1-426f-9247-bb680e5fe0c8
stale_token='{"runtimeEpoch":"'$epoch'","expectedContextGeneration":0,"expectedVaultId":"none"}'

mapfile -t answers < <(printf '%s\n' \
  '{"cmd":"embedding_open_vault","args":{"vaultPath":"'"$vault"'"}}' \
  '{"cmd":"embedding_upsert","args":{"record":'"$(record "$vault/a/b/x.md" h1 '[1,0]' text)"'}}' \
  '{"cmd":"embedding_upsert","args":{"record":'"$(record "$vault/a/b/x.md" h1 '[0,1]' text)"'}}' \
  '{"cmd":"embedding_upsert","args":{"record":'"$(record "$vault/a/b/x.md" h2 '[0,1]' text)"'}}' \
  '{"cmd":"embedding_upsert","args":{"record":'"$(record "$vault/a/bc/y.md" h '[0,1]' text)"'}}' \
  '{"cmd":"embedding_upsert","args":{"record":'"$(record "$vault/a/p.png" h '[1,0]' image)"'}}' \
  '{"cmd":"embedding_search","args":{"queryVector":[0,1],"topK":18,"perModality":[{"media_type":"text","top_k":1},{"media_type":"image","top_k":5}]}}' \
  '{"cmd":"embedding_pairwise_top","args":{"filePaths":["'"$vault/a/b/x.md"'","'"$vault/a/bc/y.md"'"],"topKPerItem":6,"minScore":0.72}}' \
  '{"cmd":"embedding_record_stat_native","args":{"filePath":"'"$vault/a/note.md"'","contentHash":"h"}}' \
  '{"cmd":"embedding_plan_scan","args":{"filePaths":["'"$vault/a/note.md"'","'"$vault/a/gone.md"'"]}}' \
  '{"cmd":"sanctum_purge_vectors","args":{"dirPath":"'"$vault/a/b"'"}}' \
  '{"cmd":"sanctum_purge_vectors","args":{"dirPath":"/"}}' \
  '{"cmd":"embedding_search","args":{"queryVector":[0,1],"topK":5}}' \
  '{"cmd":"settings_embedding_maintenance_start_runtime","args":{"runtimeEpoch":"'$epoch'"}}' \
  '{"cmd":"settings_embedding_maintenance_upsert","args":{"token":'"$stale_token"',"record":'"$(record "$vault/a/z.md" h '[1]' text)"'}}' \
  '{"cmd":"embedding_upsert","args":{"record":{"file_path":"'"$vault/a/z.md"'"}}}' \
  | "$tool" 2>/dev/null)

case "${answers[0]}" in
  '{"ok":{"bootstrapped":true,"vault_path":"'"$vault"'","db_path":"'"$root"'/data/'*'/embeddings/index.db","record_count":0,'*) ;;
  *) expect "open answers the health report" "(a report for $vault)" "${answers[0]}" ;;
esac
echo_x=',"file_path":"'"$vault/a/b/x.md"'","vault_namespace":"master"}}'
expect "stored" '{"ok":{"outcome":"embedded"'"$echo_x" "${answers[1]}"
expect "skipped on an unchanged hash" '{"ok":{"outcome":"skipped"'"$echo_x" "${answers[2]}"
expect "replaced on a changed one" '{"ok":{"outcome":"embedded"'"$echo_x" "${answers[3]}"
hit() {  # path, score, media type
  printf '{"file_path":"%s","score":%s,"model_id":"m","vault_namespace":"master","media_type":"%s","chunk_start_ms":null,"chunk_end_ms":null,"chunk_page":null,"chunk_frame":null}' "$1" "$2" "$3"
}
expect "searched with quotas" '{"ok":['"$(hit "$vault/a/b/x.md" 1.0 text),$(hit "$vault/a/p.png" 0.0 image)"']}' "${answers[6]}"
expect "compared pairwise" '{"ok":[{"a":"'"$vault/a/b/x.md"'","b":"'"$vault/a/bc/y.md"'","score":1.0}]}' "${answers[7]}"
expect "planned stat-first" '{"ok":{"needs_work":[],"stat_skipped":1,"missing":1}}' "${answers[9]}"
expect "purged the private folder" '{"ok":1}' "${answers[10]}"
expect "refused the root" '{"err":"Purge refused: / is not a folder inside the open vault '"$vault"'"}' "${answers[11]}"
expect "sibling kept" '{"ok":['"$(hit "$vault/a/bc/y.md" 1.0 text),$(hit "$vault/a/p.png" 0.0 image)"']}' "${answers[12]}"
expect "stale maintenance write" '{"err":"vault-context-stale"}' "${answers[14]}"
expect "bad record" '{"err":"invalid args `record` for command `embedding_upsert`: missing field `content_hash`"}' "${answers[15]}"

# A database that cannot be read is reported, never deleted.
db=$(printf '%s' "${answers[0]}" | sed -e 's/.*"db_path":"\([^"]*\)".*/\1/')
rm -f "$db-wal" "$db-shm"
printf 'damaged' > "$db"
expect "damaged database reported" '{"err":"Failed to configure embedding journal mode: file is not a database"}' \
  "$("$tool" embedding_open_vault '{"vaultPath":"'"$vault"'"}' 2>/dev/null)"
expect "damaged database kept" damaged "$(cat "$db")"

[ "$failures" -eq 0 ] && echo "invoke embeddings: all checks passed"
exit "$failures"
