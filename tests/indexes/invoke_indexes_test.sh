#!/usr/bin/env bash
# The note indexes through quorvantis-invoke, in a throw-away home: one session builds and queries
# the full-text index, builds and queries the crystal index with a private folder, and scans the
# change baseline.
set -u
tool="$1"
. "$(dirname "$0")/../support/throwaway_home.sh"

v="$root/vault"
mkdir -p "$v/notes" "$v/Private" "$v/QUORVANTIS/crystals"
printf -- '---\ntitle: 项目会议议程\n---\n本周安排。\n' > "$v/notes/plan.md"
printf -- '会议议程在这里。Budget review.\n' > "$v/notes/minutes.md"
printf -- '---\ntype: crystal\ntitle: Public\ndomain: [ai]\n---\n' > "$v/QUORVANTIS/crystals/pub.md"
printf -- '---\ntype: crystal\ntitle: Hidden\ndomain: [secret]\n---\n' > "$v/Private/hidden.md"

marker=$("$tool" sanctum_marker_write '{"dirPath":"'"$v"'/Private"}')
id=$(printf '%s' "$marker" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
"$tool" sanctum_registry_save '{"vaultPath":"'"$v"'","registry":{"version":1,"sanctum_roots":[],"sanctum_ids":["'"$id"'"]}}' >/dev/null

session=$(printf '%s\n' \
  '{"cmd":"search_build_index","args":{"vaultPath":"'"$v"'"}}' \
  '{"cmd":"search_query","args":{"query":"会议议程"}}' \
  '{"cmd":"cfp_refresh_sanctum_roots","args":{"vaultPath":"'"$v"'"}}' \
  '{"cmd":"crystal_index_open_vault","args":{"vaultPath":"'"$v"'"}}' \
  '{"cmd":"crystal_index_build","args":{}}' \
  '{"cmd":"crystal_index_query","args":{"q":{"sort":"title_asc"}}}' \
  '{"cmd":"crystal_index_stats","args":{"todayIsoPrefix":""}}' \
  '{"cmd":"crystal_index_query","args":{"q":{"sort":"nope"}}}' \
  '{"cmd":"isotope_index_open_vault","args":{"vaultPath":"'"$v"'"}}' \
  '{"cmd":"isotope_index_seed","args":{"filePaths":["'"$v"'/notes/plan.md","'"$v"'/notes/minutes.md"]}}' \
  | "$tool" 2>/dev/null)

line() { printf '%s\n' "$session" | sed -n "$1p"; }
expect "build answers" '{"ok":{"count":4,"installed":true}}' "$(line 1)"
paths=$(line 2 | grep -o '"path":"[^"]*"' | tr '\n' ' ')
expect "cjk phrase in rank order" "\"path\":\"$v/notes/plan.md\" \"path\":\"$v/notes/minutes.md\" " "$paths"
crystals=$(line 6 | grep -o '"file_path":"[^"]*"' | tr '\n' ' ')
expect "private crystal hidden" "\"file_path\":\"$v/QUORVANTIS/crystals/pub.md\" " "$crystals"
expect "stats count visible notes" '{"ok":{"total":1,"domains":1,"today":1}}' "$(line 7)"
expect "bad sort is refused" '{"err":"unsupported crystal query sort: nope"}' "$(line 8)"
expect "seed" '{"ok":{"seeded":2,"skipped":0,"total":2}}' "$(line 10)"

printf -- 'changed\n' >> "$v/notes/minutes.md"
scan=$(printf '%s\n' \
  '{"cmd":"isotope_index_open_vault","args":{"vaultPath":"'"$v"'"}}' \
  '{"cmd":"isotope_index_scan","args":{"filePaths":["'"$v"'/notes/plan.md","'"$v"'/notes/minutes.md"]}}' \
  | "$tool" 2>/dev/null | grep -v '^\[' | sed -n 2p)
expect "baseline reports the changed note" '{"ok":{"changed":["'"$v"'/notes/minutes.md"],"stat_skipped":1,"hash_skipped":0,"missing":0}}' "$scan"

[ "$failures" -eq 0 ] && echo "indexes through quorvantis-invoke: all checks passed"
exit "$failures"
