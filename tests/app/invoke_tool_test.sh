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

# Deep JSON: at the nesting bound it is read; past it the reader's error answers, in one call and
# in line mode, and the session goes on.
nest() {  # {"a":[[…]],"b":1} nested $1 levels deep, the outer object being the first
  local brackets
  brackets=$(printf '%*s' "$(($1 - 1))" '')
  printf '{"a":%s%s,"b":1}' "${brackets// /[}" "${brackets// /]}"
}
too_deep="parse error: nesting deeper than 512 levels"
expect "one call at the bound" '{"ok":"pong"}' "$("$tool" test_ping "$(nest 512)")"
for depth in 513 5000; do
  out=$("$tool" test_ping "$(nest "$depth")" 2>&1); status=$?
  expect "one call $depth levels deep" "quorvantis-invoke: arguments are not JSON: $too_deep" "$out"
  expect "one call $depth levels deep exit status" 2 "$status"
done
# A request line wraps its arguments in one more level.
session=$(printf '%s\n' \
  '{"cmd":"test_ping","args":'"$(nest 511)"'}' \
  '{"cmd":"test_ping","args":'"$(nest 512)"'}' \
  '{"id":7,"cmd":"test_ping","args":'"$(nest 5000)"'}' \
  '{"cmd":"test_ping"}' \
  | "$tool" 2>/dev/null)
expected=$(printf '%s\n' '{"ok":"pong"}' "{\"err\":\"request line is not JSON: $too_deep\"}" \
  "{\"err\":\"request line is not JSON: $too_deep\"}" '{"ok":"pong"}')
expect "line mode at and past the bound" "$expected" "$session"

# Lines with an id overlap. Fifty identity resolutions wait on the claim lock held here; the two
# synchronous calls sent after them are answered first, in their order, while the fifty still
# wait; once the lock is free each of the fifty is answered exactly once.
mkdir -p "$root/v" "$XDG_DATA_HOME/com.quorvantis.desktop/vaults"
exec 9>"$XDG_DATA_HOME/com.quorvantis.desktop/vaults/.vault-identity-claim.lock"
flock -x 9
coproc TOOL { exec 9>&-; "$tool" 2>/dev/null; }
tool_pid=$TOOL_PID
exec 7>&"${TOOL[1]}" 8<&"${TOOL[0]}"
for call_idx in $(seq 1 50); do
  printf '{"id":%d,"cmd":"settings_resolve_vault_identity","args":{"vaultPath":"%s"}}\n' "$call_idx" "$root/v" >&7
done
printf '%s\n' '{"id":"set","cmd":"set_ui_locale","args":{"locale":"fr"}}' '{"id":"get","cmd":"get_ui_locale"}' >&7
read -r first <&8
read -r second <&8
expect "synchronous calls answered in order while fifty wait" '{"id":"set","ok":null} {"id":"get","ok":"fr"}' \
  "$first $second"
flock -u 9
exec 9>&- 7>&-
eval "exec ${TOOL[1]}>&-" 2>/dev/null
rest=""
while read -r answer_line <&8; do rest+="$answer_line"$'\n'; done
wait "$tool_pid"; status=$?
exec 8<&-
expect "fifty overlapping calls exit status" 0 "$status"
expect "fifty answer lines" 50 "$(printf '%s' "$rest" | grep -c .)"
expect "each of the fifty answered exactly once" "$(seq -s ' ' 1 50)" \
  "$(printf '%s' "$rest" | sed -n 's/^{"id":\([0-9]*\),"ok":{"vaultId":"[0-9a-f-]*"}}$/\1/p' | sort -n | paste -sd ' ')"
expect "one vault identity for all" 1 "$(printf '%s' "$rest" | grep -o '"vaultId":"[^"]*"' | sort -u | wc -l)"

# A line that is not JSON is answered with an error, whatever bytes it holds, and the session
# goes on. The answer is valid UTF-8 even where the parser quotes a partial UTF-8 sequence (each
# bad part becomes U+FFFD), and the run ends as it does after any error.
not_json='{"err":"request line is not JSON: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read:'
replacement=$'\xef\xbf\xbd'
for case_bytes in 'x' $'\xc3\xa9' $'\xc3' $'\xff' $'\xe2\x82'; do
  case "$case_bytes" in x) quoted="'x'" ;; *) quoted="'$replacement'" ;; esac
  out=$(printf '%s\n{"cmd":"test_ping"}\n' "$case_bytes" | "$tool" 2>/dev/null); status=$?
  label="bad line $(printf '%s' "$case_bytes" | od -An -tx1 | tr -d ' ')"
  expect "$label answered, then the next line" "$(printf '%s %s"}\n%s' "$not_json" "$quoted" '{"ok":"pong"}')" "$out"
  expect "$label answer is UTF-8" yes "$(printf '%s' "$out" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 && echo yes)"
  expect "$label exit status" 1 "$status"
done

# Standard output holds answers only: the full-text index's log line goes to standard error.
mkdir -p "$root/logged"
printf 'A note.\n' >"$root/logged/a.md"
printf '{"cmd":"search_build_index","args":{"vaultPath":"%s"}}\n{"cmd":"test_ping"}\n' "$root/logged" \
  | "$tool" >"$root/answers" 2>"$root/log"
expect "only answers on standard output" '{"ok":{"count":1,"installed":true}} {"ok":"pong"}' \
  "$(paste -sd ' ' "$root/answers")"
expect "the index's line on standard error" 1 "$(grep -c '^\[SearchEngine\] Index built: 1 files indexed at ' "$root/log")"

# Input is read in blocks, not by line: a 1 MiB line, and a last line without its line break.
pad=$(head -c 1048576 /dev/zero | tr '\0' a)
out=$(printf '{"cmd":"test_ping","args":{"pad":"%s"}}\n{"cmd":"test_ping"}' "$pad" | "$tool" 2>/dev/null)
expect "a 1 MiB line and an unterminated last line" "$(printf '%s\n%s' '{"ok":"pong"}' '{"ok":"pong"}')" "$out"

# The tool starts lean, since tests start it thousands of times: no toolkit, media framework or
# HTTP library among its libraries (they are plug-ins, opened by the first command that needs
# them), and after a synchronous call it runs on its main thread alone (the pools start with their
# first job). A call it waits for runs on that thread too, an asynchronous command and the
# blocking work it waits for included: the transcription below fails inside its blocking job.
heavy=$(ldd "$tool" | grep -Eo 'lib(webkit2gtk|javascriptcoregtk|gtk-3|gdk-3|gst[a-z0-9]*|avcodec|avformat|swscale|vips|gdk_pixbuf|curl[a-z-]*)[-.][^ ]*' \
  | sort -u | paste -sd ' ')
expect "no toolkit, media framework or HTTP library linked" "" "$heavy"
coproc LEAN { exec "$tool" 2>/dev/null; }
lean_pid=$LEAN_PID
printf '%s\n' '{"cmd":"test_ping"}' >&"${LEAN[1]}"
read -r answer_line <&"${LEAN[0]}"
expect "lean tool answers" '{"ok":"pong"}' "$answer_line"
expect "only the main thread after a synchronous call" 1 "$(ls "/proc/$lean_pid/task" | wc -l)"
printf '{"cmd":"asr_spike_transcribe","args":{"audioPath":"%s","modelsDir":"%s","tier":"small"}}\n' \
  "$root/absent.wav" "$root/no-models" >&"${LEAN[1]}"
read -r answer_line <&"${LEAN[0]}"
expect "a waited-for asynchronous call answers" '{"err":' "${answer_line:0:7}"
expect "only the main thread after a waited-for asynchronous call" 1 "$(ls "/proc/$lean_pid/task" | wc -l)"
expect "no toolkit, media framework or HTTP library loaded" 0 \
  "$(grep -Ec 'webkit2gtk|libgtk-3|libvips|libavcodec|libcurl' "/proc/$lean_pid/maps")"
eval "exec ${LEAN[1]}>&-"
wait "$lean_pid"

# A model download opens the HTTP plug-in and fetches through it, from a local server here. A
# copy of the tool with no plug-in beside it answers the download's request error, naming why.
mkdir -p "$root/hub/ggerganov/whisper.cpp/resolve/main" "$root/lone"
printf 'twelve bytes' >"$root/hub/ggerganov/whisper.cpp/resolve/main/ggml-small.bin"
python3 -u -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1])
server.serve_forever()' "$root/hub" >"$root/hub.port" &
hub_pid=$!
for _ in $(seq 1 100); do [ -s "$root/hub.port" ] && break; sleep 0.05; done
hub_url="http://127.0.0.1:$(cat "$root/hub.port")"
models="$XDG_DATA_HOME/com.quorvantis.desktop/Models"
out=$(QUORVANTIS_MODEL_HUB_URL="$hub_url" QUORVANTIS_MODEL_SIZES=whisper-small=12 \
  "$tool" local_models_download '{"modelId":"whisper-small"}' 2>/dev/null)
expect "a download through the HTTP plug-in" "{\"ok\":\"$models/ggml-small.bin\"}" "$out"
expect "the downloaded bytes" "twelve bytes" "$(cat "$models/ggml-small.bin" 2>/dev/null)"
rm -f "$models/ggml-small.bin"
cp "$tool" "$root/lone/quorvantis-invoke"
out=$(QUORVANTIS_MODEL_HUB_URL="$hub_url" QUORVANTIS_MODEL_SIZES=whisper-small=12 \
  "$root/lone/quorvantis-invoke" local_models_download '{"modelId":"whisper-small"}' 2>"$root/lone.log")
expect "without the plug-in, the request error names it" \
  '{"err":"local_models: 请求失败: HTTP plug-in unavailable: '"$root/lone/quorvantis-http.so"':' "${out%% cannot open*}"
expect "without the plug-in, one line on standard error" 1 "$(grep -c '^\[ModelDownload\] HTTP plug-in unavailable: ' "$root/lone.log")"
expect "without the plug-in, nothing downloaded" no "$([ -e "$models/ggml-small.bin" ] && echo yes || echo no)"
kill "$hub_pid"
wait "$hub_pid" 2>/dev/null

[ "$failures" -eq 0 ] && echo "invoke tool: all checks passed"
exit "$failures"
