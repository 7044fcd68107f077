#!/usr/bin/env bash
# The loopback test bridge end to end, in a throw-away home: `quorvantis --serve 127.0.0.1:0`
# driven with curl. Waits below are bounded only as guards against a hang.
set -u
exe="$1"
root=$(mktemp -d)
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config"
# The page's update check must never leave the machine: port 9 refuses at once.
export QUORVANTIS_UPDATE_ENDPOINT=http://127.0.0.1:9 QUORVANTIS_URL_LAUNCHER=true
mkdir -p "$HOME"
failures=0
server_pid=""
stream_pid=""
dialog_pid=""
cleanup() {
  for pid in "$dialog_pid" "$stream_pid" "$server_pid"; do
    if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  done
  exec 3<&- 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

expect() {  # label, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
expect_match() {  # label, extended regex, actual
  if ! printf '%s' "$3" | grep -Eq -- "$2"; then
    printf 'FAIL %s\n  expected to match: %s\n  actual: %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
# Polls until the file holds a line matching the pattern; the limit is a guard.
wait_for_line() {  # file, pattern
  for _ in $(seq 1 300); do
    grep -Eq -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# --- a non-loopback address is refused before anything listens ---------------------------------
refused_out=$("$exe" --serve 0.0.0.0:0 2>/dev/null); refused_status=$?
expect "non-loopback address exit status" 2 "$refused_status"
expect "non-loopback address prints no URL" "" "$refused_out"

# --- start -------------------------------------------------------------------------------------
mkfifo "$root/stdout"
"$exe" --serve 127.0.0.1:0 >"$root/stdout" 2>"$root/stderr" &
server_pid=$!
exec 3<"$root/stdout"
if ! read -r -t 60 line <&3; then
  echo "FAIL the server printed no URL line"; cat "$root/stderr"; exit 1
fi
expect_match "URL line" '^QUORVANTIS_SERVE http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}$' "$line"
url=${line#QUORVANTIS_SERVE }
token=${url##*token=}
base=${url%/\?token=*}
call() {  # body -> reply
  curl -s -X POST -H "X-Quorvantis-Token: $token" -H 'Content-Type: application/json' --data "$1" "$base/__bridge/call"
}

# --- the token -----------------------------------------------------------------------------------
expect "index without token" "403" "$(curl -s -o /dev/null -w '%{http_code}' "$base/")"
expect "403 has no body" "0" "$(curl -s "$base/index.html" | wc -c | tr -d ' ')"
expect "call without token" "403" "$(curl -s -o /dev/null -w '%{http_code}' -X POST --data '{}' "$base/__bridge/call")"
last=${token: -1}
wrong_token="${token%?}$([ "$last" = 0 ] && echo 1 || echo 0)"
expect "call with a wrong token" "403" "$(curl -s -o /dev/null -w '%{http_code}' -X POST \
  -H "X-Quorvantis-Token: $wrong_token" --data '{"kind":"invoke","cmd":"test_ping"}' "$base/__bridge/call")"
expect "call with the token only in the query" "403" "$(curl -s -o /dev/null -w '%{http_code}' -X POST \
  --data '{"kind":"invoke","cmd":"test_ping"}' "$base/__bridge/call?token=$token")"
expect "events without token" "403" "$(curl -s -o /dev/null -w '%{http_code}' "$base/__bridge/events?label=main")"
expect "media without token" "403" "$(curl -s -o /dev/null -w '%{http_code}' "$base/__scheme/facet-media/lease/x")"
expect "foreign Host header" "403" "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: evil.example' "$url")"

# --- the entry page ----------------------------------------------------------------------------
curl -s -D "$root/index.head" -o "$root/index.html" "$url"
expect_match "index status" '^HTTP/1.1 200' "$(head -1 "$root/index.head")"
expect_match "index has the injected bridge" \
  "<head[^>]*><script>window\.__QUORVANTIS_BRIDGE__=\{\"transport\":\"http\",\"token\":\"$token\",\"label\":\"main\"\};</script>" \
  "$(tr -d '\n' <"$root/index.html")"
first_script=$(grep -o '<script[^>]*>' "$root/index.html" | head -1)
expect "the bridge script comes first" "<script>" "$first_script"
expect_match "index carries the policy" "^Content-Security-Policy: default-src 'self'" \
  "$(grep -i '^Content-Security-Policy:' "$root/index.head")"
expect_match "token cookie" '^Set-Cookie: quorvantis_token=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict' \
  "$(grep -i '^Set-Cookie:' "$root/index.head" | tr -d '\r')"
cookie="quorvantis_token=$token"
expect "page files with the cookie" "200" "$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "$base/index.html")"
expect "unknown file" "404" "$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "$base/no/such/file.js")"

# --- commands and services -------------------------------------------------------------------------
expect "test_ping" '{"ok":true,"value":"pong"}' "$(call '{"kind":"invoke","cmd":"test_ping","args":{}}')"
expect "unknown command" '{"ok":false,"error":"Command nope_cmd not found"}' \
  "$(call '{"kind":"invoke","cmd":"nope_cmd","args":{}}')"
expect "argument error" '{"ok":false,"error":"invalid args `locale` for command `set_ui_locale`: command set_ui_locale missing required key locale"}' \
  "$(call '{"kind":"invoke","cmd":"set_ui_locale","args":{}}')"
expect "app service" '{"ok":true,"value":"1.0.1"}' "$(call '{"kind":"service","service":"app","op":"version","args":{}}')"
expect "no restart through the test bridge" '{"ok":false,"error":"process service is not available"}' \
  "$(call '{"kind":"service","service":"process","op":"restart","args":{}}')"
expect_match "updater registered, its feed kept on the machine" '^\{"ok":false,"error":".*network error' \
  "$(call '{"kind":"service","service":"updater","op":"check","args":{}}')"
expect "malformed message" "400" "$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "X-Quorvantis-Token: $token" \
  --data 'not json' "$base/__bridge/call")"
# Deep arguments: read at the nesting bound (the message object is the first level), refused
# with the reader's error one level past it and far past it, and the server keeps answering.
deep_args() {  # [[…]] nested $1 levels
  local brackets
  brackets=$(printf '%*s' "$1" '')
  printf '%s%s' "${brackets// /[}" "${brackets// /]}"
}
expect "arguments at the nesting bound" '{"ok":true,"value":"pong"}' \
  "$(call '{"kind":"invoke","cmd":"test_ping","args":'"$(deep_args 511)"'}')"
for depth in 512 5000; do
  expect "arguments $depth levels deep" \
    '{"ok":false,"error":"invalid bridge message: not JSON: parse error: nesting deeper than 512 levels"} 400' \
    "$(curl -s -w ' %{http_code}' -X POST -H "X-Quorvantis-Token: $token" \
      --data '{"kind":"invoke","cmd":"test_ping","args":'"$(deep_args "$depth")"'}' "$base/__bridge/call")"
done
expect "answering after deep arguments" '{"ok":true,"value":"pong"}' "$(call '{"kind":"invoke","cmd":"test_ping"}')"

# --- events and a test-answered dialog -------------------------------------------------------------
curl -sN "$base/__bridge/events?token=$token&label=main" >"$root/events" &
stream_pid=$!
wait_for_line "$root/events" '^: connected' || { echo "FAIL event stream did not open"; failures=$((failures + 1)); }
expect "emit" '{"ok":true,"value":null}' "$(call '{"kind":"emit","event":"e2e:hello","payload":{"n":1}}')"
wait_for_line "$root/events" '^data: \{"event":"e2e:hello"' || true
expect "event on the stream" 'data: {"event":"e2e:hello","payload":{"n":1}}' "$(grep '^data: ' "$root/events" | head -1)"

call '{"kind":"service","service":"dialog","op":"confirm","args":{"message":"Delete it?"}}' >"$root/dialog.reply" &
dialog_pid=$!
wait_for_line "$root/events" '"event":"test:dialog"' || true
announcement=$(grep '"event":"test:dialog"' "$root/events" | head -1)
expect_match "dialog announced" '"payload":\{"dialogId":[0-9]+,"kind":"confirm","options":\{"message":"Delete it\?"\}\}' \
  "$announcement"
dialog_id=$(printf '%s' "$announcement" | grep -Eo '"dialogId":[0-9]+' | cut -d: -f2)
expect "dialog answer accepted" '{"ok":true,"value":null}' "$(curl -s -X POST -H "X-Quorvantis-Token: $token" \
  --data "{\"dialogId\":${dialog_id:-0},\"value\":true}" "$base/__bridge/test/dialog")"
wait "$dialog_pid"; dialog_pid=""
expect "dialog reply" '{"ok":true,"value":true}' "$(cat "$root/dialog.reply")"

# --- a test-driven file drop -----------------------------------------------------------------------
drop() { curl -s -w ' %{http_code}' -X POST -H "X-Quorvantis-Token: $token" --data "$1" "$base/__bridge/test/drop"; }
expect "drop without token" "403" "$(curl -s -o /dev/null -w '%{http_code}' -X POST --data '{"type":"drop"}' "$base/__bridge/test/drop")"
expect "drop with a relative path refused" '{"ok":false,"error":"drop paths: not an absolute path: r.pdf"} 400' \
  "$(drop '{"type":"drop","paths":["r.pdf"]}')"
expect "drop accepted" '{"ok":true,"value":null} 200' "$(drop '{"type":"drop","paths":["/tmp/r.pdf"],"x":5,"y":6}')"
wait_for_line "$root/events" '"event":"shell:file-drop"' || true
expect "drop on the stream" 'data: {"event":"shell:file-drop","payload":{"type":"drop","paths":["/tmp/r.pdf"],"x":5.0,"y":6.0}}' \
  "$(grep '"event":"shell:file-drop"' "$root/events" | head -1)"

# --- media schemes ---------------------------------------------------------------------------------
# No lease has been granted in this run: both schemes answer 404 with an empty body; a method
# they do not serve answers 405.
media=$(curl -s -w ' %{http_code}' -H "Cookie: $cookie" -H 'Range: bytes=0-1' \
  "$base/__scheme/facet-media/localhost/lease/abcdefghijklmnop")
expect "unknown video lease" " 404" "$media"
expect "unknown thumbnail lease" "404" "$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" \
  "$base/__scheme/facet-thumbnail/lease/abcdefghijklmnop")"
expect "thumbnail scheme is GET only" "405" "$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "Cookie: $cookie" \
  "$base/__scheme/facet-thumbnail/lease/abcdefghijklmnop")"
expect "unknown scheme" "not found" "$(curl -s -H "Cookie: $cookie" "$base/__scheme/file/etc/passwd")"

# --- stop ----------------------------------------------------------------------------------------
kill -TERM "$server_pid"
wait "$server_pid"; server_status=$?
server_pid=""
expect "clean stop on SIGTERM" 0 "$server_status"
wait "$stream_pid" 2>/dev/null; stream_pid=""

if [ "$failures" -ne 0 ]; then
  echo "--- server diagnostics"; cat "$root/stderr"
  exit 1
fi
echo "loopback bridge: all checks passed"
