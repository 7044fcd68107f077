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
# On a copy of the seeded vault in smoke_vault/ (its "Field Notes.md" open in the editor), driven
# through the probe's steps (smoke_probe.hpp) with clicks as a user's mouse would make them:
#   window_smoke_test.sh QUORVANTIS note PNG        the note rendered (headings, table, math,
#                                                    wikilink) in the light theme
#   window_smoke_test.sh QUORVANTIS note-dark PNG   the same in the dark theme
#   window_smoke_test.sh QUORVANTIS settings PNG    the settings centre opened from the sidebar,
#                                                    in the dark theme
#   window_smoke_test.sh QUORVANTIS translation PNG the page's request to the system translation
#                                                    handler answered by the test engine
#   window_smoke_test.sh QUORVANTIS recording PNG   a recording running on WebKit's mock microphone
#   window_smoke_test.sh QUORVANTIS tree PNG        the file tree in Japanese, a Japanese name in it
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
steps=""
case "$mode" in
  note | note-dark | settings | translation | recording | tree)
    # A copy, since the application writes its own files into the vault.
    vault="$root/Survey"
    cp -R "$(dirname "$0")/smoke_vault" "$vault"
    note="$vault/Field Notes.md"
    theme=light
    # The centre is seen in the dark theme, the note in both.
    case "$mode" in note-dark | settings) theme=dark ;; esac
    mkdir -p "$XDG_DATA_HOME/com.quorvantis.desktop" "$XDG_CONFIG_HOME/com.quorvantis.desktop"
    printf '{"vaultPath":"%s","theme":"%s","editorSession":{"openTabs":["%s"],"activeFile":"%s"}}\n' \
      "$vault" "$theme" "$note" "$note" >"$XDG_DATA_HOME/com.quorvantis.desktop/quorvantis-config.json"
    printf '{"uiLocale":"en"}\n' >"$XDG_CONFIG_HOME/com.quorvantis.desktop/user-defaults.json"
    # The editor marks its host busy until the note is on screen; the chat panel loads on its own
    # and shows a placeholder until then.
    steps="wait html[data-theme=\"$theme\"]
wait [data-testid=\"editor-host\"][aria-busy=\"false\"] .cm-content
wait [data-testid=\"vault-title\"]
wait [data-testid=\"chat-panel\"] textarea"
    ;;
esac
case "$mode" in
  note | note-dark)
    # What the note holds, as the editor renders it in this web engine.
    steps="$steps
wait .cm-md-h2 | Measurements
wait .cm-md-h3 | Next steps
wait .cm-md-table th | Depth (m)
wait .cm-md-math-block .katex
wait .cm-md-wikilink[data-wikilink=\"Reading List\"] | Reading List"
    ;;
  settings)
    steps="$steps
click aside.sidebar button | Settings
wait [role=\"dialog\"][aria-label=\"Settings\"] .settings-overview"
    ;;
  translation)
    extra=(QUORVANTIS_TRANSLATION_ENGINE=test)
    steps="$steps
translate {\"action\":\"translate\",\"requestId\":\"smoke-1\",\"texts\":[\"Field Notes\",\"\"],\"sourceLanguage\":\"en\",\"targetLanguage\":\"ja\"}"
    ;;
  tree)
    # In Japanese, so the tree's names and the labels around it need the CJK fonts.
    steps="$steps
wait aside.sidebar button | 設定
click [data-testid=\"card-files\"]
wait [data-testid=\"file-tree\"] [data-testid=\"tree-row\"][data-ctx-path$=\"/潮位の記録.md\"]
wait [data-testid=\"file-tree\"] [data-testid=\"tree-row\"][data-ctx-path$=\"/Field Notes.md\"]"
    ;;
  recording)
    extra=(QUORVANTIS_MOCK_CAPTURE_DEVICES=1)
    steps="$steps
click [data-testid=\"card-minutes\"]
click [data-testid=\"sidebar-minutes\"] header > button
wait .minutes-recording
wait .minutes-recording__clock | 00:00:02"
    ;;
esac
if [ "$mode" = cjk ] || [ "$mode" = tree ]; then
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
  env QUORVANTIS_SMOKE_SCREENSHOT="$png" QUORVANTIS_SMOKE_STEPS="$steps" "${extra[@]}" "$exe" \
  >"$root/stdout" 2>"$root/stderr"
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

if [ "$mode" = translation ]; then
  translation=${summary#*translation=}
  [ "$translation" = '["smoke-1",{"ok":true,"translations":["[ja] Field Notes","[ja] "]}]' ] ||
    fail "the test engine's reply to the page: $translation"
fi

if [ "$failures" -ne 0 ]; then
  echo "--- stdout"; cat "$root/stdout"
  echo "--- stderr"; tail -50 "$root/stderr"
  exit 1
fi
echo "window smoke ($mode): $summary"
echo "snapshot: $png"
