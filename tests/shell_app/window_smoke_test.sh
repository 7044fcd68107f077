#!/usr/bin/env bash
# The real desktop window under Xvfb, in a throw-away home.
#   window_smoke_test.sh QUORVANTIS ui     PNG   the UI (or the placeholder page) loads, answers
#                                                 test_ping through the web-view bridge, and is
#                                                 saved as PNG
#   window_smoke_test.sh QUORVANTIS iframe PNG   a test page whose sandboxed iframe tries the
#                                                 message handler: nothing it posts is accepted
#   window_smoke_test.sh QUORVANTIS windows PNG  a test page opens, lists and closes a detached
#                                                 window, which gets its own label and grants
#   window_smoke_test.sh QUORVANTIS cjk    PNG   the UI in Japanese, with the language menu's
#                                                 Chinese and Korean names: the machine must have
#                                                 fonts for all three, so the snapshot shows glyphs
# Exit 77 (skipped) only when xvfb-run is missing.
set -u
exe="$1"
mode="$2"
png="$3"
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIP: xvfb-run is not installed"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config"
export XDG_RUNTIME_DIR="$root/run" NO_AT_BRIDGE=1 GTK_A11Y=none QUORVANTIS_URL_LAUNCHER=true
# The page's update check must never leave the machine: port 9 refuses at once.
export QUORVANTIS_UPDATE_ENDPOINT=http://127.0.0.1:9
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
rm -f "$png"

extra=()
if [ "$mode" = cjk ]; then
  # Without a font for a script the page draws empty boxes; set-up installs fonts-noto-cjk.
  for lang in ja zh-cn zh-tw ko; do
    [ -n "$(fc-list ":lang=$lang" family 2>/dev/null | head -1)" ] || {
      echo "FAIL no font covers $lang (scripts/setup installs fonts-noto-cjk)"
      exit 1
    }
  done
  mkdir -p "$XDG_CONFIG_HOME/com.quorvantis.desktop"
  printf '{"uiLocale":"ja"}\n' >"$XDG_CONFIG_HOME/com.quorvantis.desktop/user-defaults.json"
fi
case "$mode" in
  iframe) extra=(QUORVANTIS_TEST_PAGES=1 QUORVANTIS_START_PAGE=__test/iframe.html) ;;
  windows) extra=(QUORVANTIS_TEST_PAGES=1 QUORVANTIS_START_PAGE=__test/windows.html) ;;
esac
# The shell ends itself after 60 s without a snapshot; the outer limit only guards that guard.
timeout 150 xvfb-run -a -s "-screen 0 1600x1000x24" \
  env QUORVANTIS_SMOKE_SCREENSHOT="$png" "${extra[@]}" "$exe" >"$root/stdout" 2>"$root/stderr"
status=$?

failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
[ "$status" -eq 0 ] || fail "exit status $status (expected 0)"
summary=$(grep '^QUORVANTIS_SMOKE ' "$root/stdout" | tail -1)
[ -n "$summary" ] || fail "no QUORVANTIS_SMOKE summary line"
if [ ! -s "$png" ] || [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
  fail "no PNG snapshot at $png"
fi

if [ "$mode" = iframe ]; then
  accepted=$(printf '%s' "$summary" | sed -n 's/.*accepted_invokes=\([0-9]*\).*/\1/p')
  refused=$(printf '%s' "$summary" | sed -n 's/.*refused_messages=\([0-9]*\).*/\1/p')
  report=${summary#*report=}
  # The top page calls test_ping once; the iframe posts two invokes (plain, and with a guessed
  # nonce). Any accepted iframe message would show as a second invoke.
  [ "$accepted" = 1 ] || fail "accepted invokes: ${accepted:-none} (expected exactly the top page's 1)"
  case "$report" in
    *'"childSawHandler":true'*)
      [ "${refused:-0}" -ge 2 ] || fail "the iframe posted but only ${refused:-0} messages were refused" ;;
    *'"childSawHandler":false'*) ;;
    *) fail "no report from the test page: $report" ;;
  esac
  case "$report" in
    *'"cspViolation":"frame-src"'*) ;;
    *) fail "the content-security policy did not block a frame of the page's own origin: $report" ;;
  esac
fi

if [ "$mode" = windows ]; then
  report=${summary#*report=}
  expect_in_report() {  # label, text the report must hold
    case "$report" in
      *"$2"*) ;;
      *) fail "$1: $2 not in $report" ;;
    esac
  }
  expect_in_report "detached label injected" '"detached":{"label":"editor-smoke"'
  expect_in_report "restart refused to a detached window" \
    '"restart":{"ok":false,"error":"process.restart not allowed for window editor-smoke"}'
  expect_in_report "app service granted to a detached window" '"name":{"ok":true,"value":"QUORVANTIS"}'
  expect_in_report "current window of the detached page" '"current":{"ok":true,"value":"editor-smoke"}'
  expect_in_report "commands from a detached window" '"ping":{"ok":true,"value":"pong"}'
  expect_in_report "both windows listed" '"listed":{"ok":true,"value":["main","editor-smoke"]}'
  expect_in_report "closed" '"closed":{"ok":true,"value":null}'
  expect_in_report "only main after the close" '"listedAfterClose":{"ok":true,"value":["main"]}'
  expect_in_report "label outside the detached kinds refused" '"badLabel":{"ok":false'
  expect_in_report "foreign URL refused" '"foreignUrl":{"ok":false,"error":"window url must be on quorvantis://app/"}'
  expect_in_report "minimum above the size refused" \
    '"minAboveSize":{"ok":false,"error":"window minimum size must not exceed its size"}'
fi

if [ "$failures" -ne 0 ]; then
  echo "--- stdout"; cat "$root/stdout"
  echo "--- stderr"; tail -50 "$root/stderr"
  exit 1
fi
echo "window smoke ($mode): $summary"
echo "snapshot: $png"
