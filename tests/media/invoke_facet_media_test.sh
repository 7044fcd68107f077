#!/usr/bin/env bash
# The media URL schemes through the command tool's scheme line: statuses, headers in their order,
# and the body by length and digest.
set -u
tool="$1"
. "$(dirname "$0")/../support/throwaway_home.sh"

empty_sha=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
failure_headers='[["Content-Length","0"],["Cache-Control","no-store"],["X-Content-Type-Options","nosniff"]'
lines=$(printf '%s\n' \
  '{"scheme":"facet-thumbnail","method":"POST","url":"facet-thumbnail://lease/abcdefghijklmnopq"}' \
  '{"scheme":"facet-media","url":"facet-media://localhost/lease/abcdefghijklmnopq","headers":[["Range","bytes=0-1"]]}' \
  '{"scheme":"facet-media","url":"facet-media://localhost/lease/abcdefghijklmnopq","headers":"Range"}' \
  '{"scheme":"file","url":"file:///etc/passwd"}' \
  | "$tool" 2>/dev/null)
expected=$(printf '%s\n' \
  '{"ok":{"status":405,"headers":'"$failure_headers"',["Allow","GET"]],"bodyLength":0,"bodySha256":"'$empty_sha'"}}' \
  '{"ok":{"status":404,"headers":'"$failure_headers"'],"bodyLength":0,"bodySha256":"'$empty_sha'"}}' \
  '{"err":"scheme line \"headers\" must be an array of [name, value]"}' \
  '{"err":"unknown scheme file"}')
expect "scheme lines" "$expected" "$lines"

[ "$failures" -eq 0 ] && echo "invoke media schemes: all checks passed"
exit "$failures"
