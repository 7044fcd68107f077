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
#                                                    diagram labels, wikilink) in the light theme
#   window_smoke_test.sh QUORVANTIS note-dark PNG   the same in the dark theme
#   window_smoke_test.sh QUORVANTIS settings PNG    the settings centre opened from the sidebar,
#                                                    in the dark theme
#   window_smoke_test.sh QUORVANTIS translation PNG the page's request to the system translation
#                                                    handler answered by the test engine
#   window_smoke_test.sh QUORVANTIS translation-es PNG  the page's English texts translated into
#                                                    Spanish on the device, by Apertium
#   window_smoke_test.sh QUORVANTIS recording PNG   a recording running on WebKit's mock microphone
#   window_smoke_test.sh QUORVANTIS tree PNG        the file tree in Japanese, a Japanese name in it
#   window_smoke_test.sh QUORVANTIS cards PNG       the home cards and the core panel in Japanese,
#                                                    in the dark theme
#   window_smoke_test.sh QUORVANTIS capture PNG     the Zevur Ovid panel and its gallery with one
#                                                    capture and its image, in the light theme
#   window_smoke_test.sh QUORVANTIS capture-dark PNG  the same in Japanese, in the dark theme
#   window_smoke_test.sh QUORVANTIS inbox PNG       the Zidov Ovodo inbox opened from the core
#                                                    panel, in the light theme
#   window_smoke_test.sh QUORVANTIS inbox-dark PNG  the same in Japanese, in the dark theme
#   window_smoke_test.sh QUORVANTIS persona PNG     the settings centre's persona section on its
#                                                    first visit, in the light theme
#   window_smoke_test.sh QUORVANTIS persona-dark PNG  the same in Japanese, in the dark theme
#   window_smoke_test.sh QUORVANTIS embedding PNG   the sidebar's progress of the vault's embedding
#                                                    pass, finished, in the light theme: the fake
#                                                    remote service of tests/support answers beside
#                                                    the window, whose keyring holds its key
#   window_smoke_test.sh QUORVANTIS embedding-dark PNG  the same in Japanese, in the dark theme
#                                                    (both need QV_CREDENTIALS_PROBE, the path of
#                                                    qv_credentials_probe, and node)
#   window_smoke_test.sh QUORVANTIS MODE PNG       the memory views on a vault seeded by
#                                                    seed_memory_vault.mjs (crystals, traits, a
#                                                    private folder, a project, a pinned view), for
#                                                    MODE one of: crystals (the timeline with a
#                                                    crystal's detail), islands (the domains),
#                                                    topology (the knowledge graph, a concept in
#                                                    focus), recall (a pinned digest; the fake
#                                                    service answers beside the window), private (the
#                                                    private-folder panel), self (the SELF page),
#                                                    project (a project's page with its members and
#                                                    conversation) and member (a member's detail);
#                                                    in the light theme, and with "-dark" in Japanese
#                                                    in the dark theme
#   window_smoke_test.sh QUORVANTIS MODE PNG       the chat's continuity and work in motion, with the
#                                                    fake service and its key: decision (a continuity
#                                                    decision waiting in its card), evidence (a read
#                                                    step's evidence opened), conflict (the
#                                                    continuity menu of a copied conversation whose
#                                                    history differs) and flow (the Flow panel with
#                                                    a held index run); light, and "-dark" in Japanese
#                                                    in the dark theme
#   window_smoke_test.sh QUORVANTIS MODE PNG       the deck views on a vault with two decks:
#                                                    deck-home (the Vovov home), deck-editor (a
#                                                    deck open), deck-table (its light table),
#                                                    deck-present (present mode), deck-drawer (the
#                                                    media drawer), deck-director (a refine
#                                                    answered by the fake service) and
#                                                    deck-generating (a deck streamed by the fake
#                                                    service, its end held back) and deck-settings
#                                                    (the settings tab with its exports); light, and
#                                                    "-dark" in Japanese in the dark theme
#   window_smoke_test.sh QUORVANTIS MODE PNG       the audio views: audio-library (the engine's
#                                                    library with a saved brief), audio-playing (Now
#                                                    Playing with its script) and audio-brief (the
#                                                    brief panel generating, held by the fake
#                                                    service) and gamma (Zezuz Odedo with a vision
#                                                    typed); light, and "-dark" in Japanese in the
#                                                    dark theme
#   window_smoke_test.sh QUORVANTIS MODE PNG       the Varaz workstation over two images and a
#                                                    video: media (the library's mosaic) and
#                                                    media-viewer (the quick viewer), media-create
#                                                    (the create screen, a prompt typed) and
#                                                    media-run (a run held by the fake service);
#                                                    light, and "-dark" in Japanese in the dark theme
# Beside each PNG the probe saves the window's menu bar (<PNG without .png>-menubar.png); where the
# theme is known the bar must follow it: dark over the dark theme, light over the light one.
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
# Whatever the window starts beside itself (its D-Bus session bus, the accessibility bus, the
# keyring the credential store wakes) inherits this variable, so once the window has closed the
# test can end exactly those processes, each by its id.
run_marker="QUORVANTIS_SMOKE_RUN=$root"
started_here() {  # ids of the running processes that carry the marker (one grep reads them all)
  grep -lszxF -- "$run_marker" /proc/[0-9]*/environ | sed -n 's#^/proc/\([0-9]*\)/environ$#\1#p'
}
end_started_here() {
  local pids
  pids=$(started_here)
  [ -n "$pids" ] || return 0
  kill -TERM $pids 2>/dev/null
  # Polled until they are gone; the bound only guards against one that ignores the signal.
  for _ in $(seq 1 50); do
    pids=$(started_here)
    [ -n "$pids" ] || return 0
    sleep 0.1
  done
  kill -KILL $pids 2>/dev/null
}
trap 'end_started_here; rm -rf "$root"' EXIT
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
  note | note-dark | settings | translation | translation-es | recording | tree | export | export-dark | cards | capture | capture-dark | inbox | inbox-dark | persona | persona-dark | embedding | embedding-dark | crystals | crystals-dark | islands | islands-dark | topology | topology-dark | recall | recall-dark | private | private-dark | self | self-dark | project | project-dark | member | member-dark | decision | decision-dark | evidence | evidence-dark | conflict | conflict-dark | flow | flow-dark | deck-home | deck-home-dark | deck-editor | deck-editor-dark | deck-table | deck-table-dark | deck-present | deck-present-dark | deck-drawer | deck-drawer-dark | deck-director | deck-director-dark | audio-library | audio-library-dark | audio-playing | audio-playing-dark | audio-brief | audio-brief-dark | media | media-dark | media-viewer | media-viewer-dark | media-create | media-create-dark | media-run | media-run-dark | deck-generating | deck-generating-dark | deck-settings | deck-settings-dark | gamma | gamma-dark)
    # A copy, since the application writes its own files into the vault.
    vault="$root/Survey"
    cp -R "$(dirname "$0")/smoke_vault" "$vault"
    note="$vault/Field Notes.md"
    theme=light
    # The centre is seen in the dark theme, the note in both.
    case "$mode" in note-dark | settings | export-dark | cards | capture-dark | inbox-dark | persona-dark | embedding-dark | *-dark) theme=dark ;; esac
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
    # What the note holds, as the editor renders it in this web engine. The editor draws only
    # what is near the visible part, so the note's end is checked scrolled into view, and the
    # picture is taken back at its top.
    steps="$steps
wait .cm-md-h2 | Measurements
wait .cm-md-table th | Depth (m)
wait .cm-md-math-block .katex
wait .cm-md-wikilink[data-wikilink=\"Reading List\"] | Reading List
scroll .cm-scroller | end
wait .cm-md-diagram .edgeLabel | yes
wait .cm-md-diagram .nodeLabel | Record depth
wait .cm-md-h3 | Next steps
scroll .cm-scroller | start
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
  translation-es)
    steps="$steps
translate {\"action\":\"translate\",\"requestId\":\"smoke-es\",\"texts\":[\"Field Notes\",\"The house is big.\"],\"sourceLanguage\":\"en\",\"targetLanguage\":\"es\"}"
    ;;
  tree)
    # In Japanese, so the tree's names and the labels around it need the CJK fonts.
    steps="$steps
wait aside.sidebar button | 設定
click [data-testid=\"card-files\"]
wait [data-testid=\"file-tree\"] [data-testid=\"tree-row\"][data-ctx-path$=\"/潮位の記録.md\"]
wait [data-testid=\"file-tree\"] [data-testid=\"tree-row\"][data-ctx-path$=\"/Field Notes.md\"]"
    ;;
  export)
    # The export panel over the note: its preview with the note's math typeset and its link as
    # display text.
    steps="$steps
click .editor-doc__header button | Commands
click [role=\"menuitem\"] | Export Document
wait .export-panel iframe[data-testid=\"export-preview\"]"
    ;;
  export-dark)
    # The same in Japanese.
    steps="$steps
click .editor-doc__header button | コマンド
click [role=\"menuitem\"] | ドキュメントを書き出す
wait .export-panel iframe[data-testid=\"export-preview\"]"
    ;;
  cards)
    steps="$steps
wait aside.sidebar button | 設定
wait [data-testid=\"card-audio\"] .card__name | オーディオ Audio
click .ai-panel__header button | QUORVANTIS コア
wait .core-panel .core-panel__functions .core-panel__entry"
    ;;
  capture | capture-dark)
    # One capture note in the vault, as the service would have landed it, with its image.
    mkdir -p "$vault/Zevur Ovid/Assets"
    convert -size 320x180 gradient:'#1d4e89-#7fb7be' "$vault/Zevur Ovid/Assets/Tide board.png"
    printf -- '---\ntype: capture\ntitle: Tide board\ncreated_at: 2026-05-04T09:30:00Z\nstatus: raw\nquor:carrier_type: image\nquor:original_file: "![[Zevur Ovid/Assets/Tide board.png]]"\nquor:capture_platform: linux\n---\n# Tide board\n\nA photo of the tide board at the pier. Readings every hour.\n' \
      >"$vault/Zevur Ovid/Tide board.md"
    steps="$steps
click [data-testid=\"card-blackhole\"]
wait [data-testid=\"capture-entry\"] .zevur__item-title | Tide board
wait [data-testid=\"capture-entry\"] img.zevur__thumb"
    ;;
  inbox | inbox-dark)
    # No service answers here, so the inbox settles on its notice that the proposals stay there.
    steps="$steps
click .ai-panel__header > button:last-child
click .core-panel__functions button[aria-expanded]
wait .nightwatch-inbox .nightwatch-inbox__notice"
    ;;
  persona | persona-dark)
    # The first visit writes the default persona into the vault and selects it.
    steps="$steps
click aside.sidebar .sidebar__footer button:nth-of-type(3)
click .settings__entries button | Radiza Devu
wait .settings-section[data-folder] textarea"
    ;;
  embedding | embedding-dark)
    # The pass embeds the three notes through the fake service and holds "Indexed" for a while.
    steps="$steps
wait [data-testid=\"embedding-index-bar\"] .embedding-index-bar__count | 3 / 3
wait [data-testid=\"embedding-index-bar\"] [role=\"progressbar\"][aria-valuenow=\"100\"]"
    ;;
  crystals | crystals-dark | islands | islands-dark | topology | topology-dark | recall | recall-dark | private | private-dark | self | self-dark | project | project-dark | member | member-dark)
    node "$(dirname "$0")/seed_memory_vault.mjs" "$vault" || { echo "FAIL the memory views' vault could not be seeded"; exit 1; }
    ;;
esac
case "$mode" in
  crystals | crystals-dark)
    steps="$steps
click [data-testid=\"card-memory\"]
wait .crystal-rows__heading
click .crystal-card__open
wait .crystal-detail .crystal-prose"
    ;;
  islands | islands-dark)
    steps="$steps
click [data-testid=\"card-memory\"]
wait .crystal-rows__heading
click .memory-core__tabs [role=\"tab\"]:nth-of-type(2)
wait .memory-core__tabs [role=\"tab\"][aria-selected=\"true\"]:nth-of-type(2)
wait .crystal-rows__heading"
    ;;
  topology | topology-dark)
    # The concept at the centre of the rings is the one most crystals share; pressing there
    # focuses it and lists its crystals beside the graph.
    steps="$steps
click [data-testid=\"card-memory\"]
click .memory-core__topology
wait [data-testid=\"topology-view\"] .topology__domain
wait .topology__stats
wait .topology__canvas[data-resting=\"true\"]
click .topology__canvas
wait .topology__panel .topology__row"
    ;;
  recall | recall-dark)
    steps="$steps
click [data-testid=\"card-memory\"]
wait .crystal-rows__heading
click .memory-core__tabs [role=\"tab\"]:nth-of-type(4)
click .recall-pinned__open
wait .recall-synthesis__summary a"
    ;;
  private | private-dark)
    steps="$steps
click [data-testid=\"card-private\"]
wait .sanctum-panel .sanctum-panel__root"
    ;;
  self | self-dark)
    steps="$steps
click .panel-mode-toggle
wait .self-group .self-trait"
    ;;
  project | project-dark)
    steps="$steps
click [data-testid=\"card-memory\"]
wait .crystal-rows__heading
click .memory-core__tabs [role=\"tab\"]:nth-of-type(5)
click [data-testid=\"project-card\"] .project-card__open
wait [data-testid=\"project-boundary\"]
wait .project-audit .project-member__name"
    ;;
  member | member-dark)
    steps="$steps
click [data-testid=\"card-memory\"]
wait .crystal-rows__heading
click .memory-core__tabs [role=\"tab\"]:nth-of-type(5)
click [data-testid=\"project-card\"] .project-card__open
wait .project-audit .project-member__name
click .project-member__body
wait [data-testid=\"member-detail\"] .member-detail__title"
    ;;
  decision | decision-dark)
    steps="$steps
type [data-testid=\"chat-panel\"] textarea | /fake continuity
key [data-testid=\"chat-panel\"] textarea | Enter
wait [data-testid=\"decision-card\"] [role=\"radiogroup\"] label"
    ;;
  evidence | evidence-dark)
    steps="$steps
type [data-testid=\"chat-panel\"] textarea | /fake steps Field Notes.md
key [data-testid=\"chat-panel\"] textarea | Enter
click .chat-message--assistant .chat-step[data-kind=\"read\"] .chat-step__toggle
click [data-testid=\"step-ref\"] .step-ref__head
wait [data-testid=\"step-ref\"] .step-ref__snippet"
    ;;
  conflict | conflict-dark)
    # Two notes claim one context session with different histories, as a copy synced from another
    # device would: the first opened takes the claim, the second then finds it taken.
    mkdir -p "$vault/QUORVANTIS/history"
    for pair in "20260501_090000:Hello from the fake service." "20200101_000000:Another answer."; do
      printf -- '---\ncreated: 2026-05-01T09:00:00.000Z\ntitle: "hello"\nmode: auto\ncontext_session_id: "ctxs_5c0ffee05c0ffee05c0ffee05c0ffee0"\n---\n\n## User\nhello\n\n## Assistant\n%s\n' \
        "${pair#*:}" >"$vault/QUORVANTIS/history/${pair%%:*}.md"
    done
    steps="$steps
click [data-testid=\"chat-panel\"] .chat-panel__header button:first-child
click [data-testid=\"chat-history-row\"][data-filename=\"20260501_090000.md\"] .chat-drawer__open
wait .chat-message--assistant .chat-answer | Hello from the fake service.
click [data-testid=\"chat-panel\"] .chat-panel__header button:nth-of-type(3)
wait [data-testid=\"continuity-menu\"] input[type=\"radio\"]
click [data-testid=\"chat-panel\"] .chat-panel__header button:nth-of-type(3)
click [data-testid=\"chat-panel\"] .chat-panel__header button:first-child
click [data-testid=\"chat-history-row\"][data-filename=\"20200101_000000.md\"] .chat-drawer__open
wait .chat-message--assistant .chat-answer | Another answer.
click [data-testid=\"chat-panel\"] .chat-panel__header button:nth-of-type(3)
wait [data-testid=\"continuity-menu\"] button:not([role])"
    ;;
  flow | flow-dark)
    steps="$steps
wait [data-testid=\"card-flow\"] .card__marker
click [data-testid=\"card-flow\"]
wait [data-testid=\"flow-run\"] [data-testid=\"flow-run-status\"]
click [data-testid=\"flow-run\"] .flow-run__head
wait [data-testid=\"flow-run\"] .flow-run__stop"
    ;;
  deck-home | deck-home-dark | deck-editor | deck-editor-dark | deck-table | deck-table-dark | deck-present | deck-present-dark | deck-drawer | deck-drawer-dark | deck-director | deck-director-dark | deck-generating | deck-generating-dark | deck-settings | deck-settings-dark)
    # Two decks in the vault's deck folder: a ten-slide one in a native layout and a short one.
    mkdir -p "$vault/QUORVANTIS_Prism"
    {
      printf -- "---\ntitle: 'Harbour'\ntheme: paper\n---\n\n<!-- layout: default -->\n\n# Harbour\n\n- Keepers log every storm\n- Lamps burn all night\n"
      for slide in 2 3 4 5 6 7 8 9 10; do
        printf -- '\n---\n\n# Slide number %s\n\n- The tide board at hour %s\n' "$slide" "$slide"
      done
    } >"$vault/QUORVANTIS_Prism/Harbour.md"
    printf -- "---\ntitle: 'Lighthouse'\ntheme: brutalist\n---\n\n# Lighthouse\n\nThe keeper's notes.\n" >"$vault/QUORVANTIS_Prism/Lighthouse.md"
    steps="$steps
click [data-testid=\"card-prism\"]
wait [data-testid=\"prism-deck-card\"][data-path\$=\"/Harbour.md\"]"
    case "$mode" in deck-home | deck-home-dark | deck-generating | deck-generating-dark) ;; *)
      steps="$steps
click [data-testid=\"prism-deck-card\"][data-path\$=\"/Harbour.md\"]
wait [data-testid=\"prism-stage-count\"] | 1 / 10" ;;
    esac
    case "$mode" in
      deck-table | deck-table-dark)
        steps="$steps
click .prism-stage-toolbar .prism-zoom ~ .prism-icon-button[aria-pressed]
wait [data-testid=\"prism-light-table\"] [data-testid=\"prism-lt-card\"]" ;;
      deck-present | deck-present-dark)
        steps="$steps
click .prism-stage-toolbar .prism-button--primary
wait [data-testid=\"prism-present-count\"] | 1 / 10" ;;
      deck-drawer | deck-drawer-dark)
        steps="$steps
click .prism-stage-toolbar .prism-icon-button[aria-pressed]
wait [data-testid=\"prism-drawer\"]" ;;
      deck-director | deck-director-dark)
        steps="$steps
type .prism-director__input textarea | make slide 2 punchier
key .prism-director__input textarea | Enter
wait .prism-director__previews .prism-director__pair" ;;
      deck-settings | deck-settings-dark)
        # The deck's settings with its export and share section.
        steps="$steps
click .prism-right__tabs [role=\"tab\"]:nth-of-type(3)
wait .prism-right__body .prism-tab-section" ;;
      deck-generating | deck-generating-dark)
        # A deck asked of the fake service, its slides streamed and the end held back.
        steps="$steps
click .prism-create-card:nth-of-type(2)
type .prism-dialog textarea.prism-textarea | A harbour safety briefing for new keepers
click .prism-dialog__actions .prism-button--primary
wait [data-testid=\"prism-generating\"] [data-testid=\"prism-gen-card\"]" ;;
    esac
    ;;
  audio-library | audio-library-dark | audio-playing | audio-playing-dark)
    # A brief saved with its script, as the audio engine finds it in the vault.
    mkdir -p "$vault/QUORVANTIS_Audio"
    stem=Weekly_Sync_2026-12-14T09-15-02-123Z
    ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=20 -ac 1 -b:a 32k "$vault/QUORVANTIS_Audio/$stem.mp3" ||
      { echo "FAIL ffmpeg could not make the audio file (scripts/setup installs it)"; exit 1; }
    printf -- '---\nmode: boardroom\ntitle: Weekly Sync\n---\n**Host:** Good morning, team.\n**Guest:** The release is on track, and the harbour survey is done.\n' >"$vault/QUORVANTIS_Audio/$stem.md"
    steps="$steps
click [data-testid=\"card-audio\"]
click .audio-engine__tabs [role=\"tab\"]:nth-of-type(2)
wait [data-testid=\"engine-row\"] .engine-row__title"
    case "$mode" in audio-playing | audio-playing-dark)
      steps="$steps
click [data-testid=\"engine-row\"] button
click .audio-engine__tabs [role=\"tab\"]:nth-of-type(1)
wait [data-testid=\"engine-script\"]" ;;
    esac
    ;;
  media | media-dark | media-viewer | media-viewer-dark | media-create | media-create-dark | media-run | media-run-dark)
    # Two images and a short video beside the notes, as the workstation finds them.
    mkdir -p "$vault/Trip"
    for made in "color=c=teal:s=640x480 harbour.png" "color=c=orange:s=1600x1000 Trip/wide.jpg"; do
      ffmpeg -loglevel error -y -f lavfi -i "${made% *}" -frames:v 1 "$vault/${made#* }" ||
        { echo "FAIL ffmpeg could not make the media files (scripts/setup installs it)"; exit 1; }
    done
    ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=2:size=320x240:rate=10 -pix_fmt yuv420p "$vault/clip.mp4" ||
      { echo "FAIL ffmpeg could not make the media files (scripts/setup installs it)"; exit 1; }
    steps="$steps
click [data-testid=\"card-facet\"]
wait [data-testid=\"facet-asset-count\"]
wait [data-facet-tile-state=\"ready\"] img[alt=\"harbour.png\"]
wait [data-facet-tile-state=\"ready\"] img[alt=\"wide.jpg\"]"
    case "$mode" in media-viewer | media-viewer-dark)
      steps="$steps
click [data-testid=\"facet-tile\"]
key [data-testid=\"facet-tile\"] | Enter
wait [data-testid=\"facet-viewer\"] [data-testid=\"facet-zoom-readout\"]
wait [data-testid=\"facet-viewer\"] img.facet-viewer__image[data-loaded=\"true\"]" ;;
      media-create | media-create-dark | media-run | media-run-dark)
        # The create screen with the fake service's image capability and a prompt typed.
        steps="$steps
click .facet-library__actions .facet-button:nth-of-type(2)
wait [data-testid=\"facet-capability\"]
type #facet-create-prompt | a lighthouse at dusk over a calm harbour"
        case "$mode" in media-run | media-run-dark)
          steps="$steps
click [data-testid=\"facet-create\"] .facet-button--primary
wait [data-testid=\"facet-run\"][data-run-status=\"running\"]" ;;
        esac ;;
    esac
    ;;
  gamma | gamma-dark)
    # Zezuz Odedo from the core panel, a vision typed.
    core_label="QUORVANTIS CORE"
    [ "$mode" = gamma-dark ] && core_label="QUORVANTIS コア"
    steps="$steps
click .ai-panel__header button | $core_label
click .core-panel__main .core-panel__entry:nth-of-type(3)
type [data-testid=\"gamma-panel\"] textarea.gamma-input | A harbour safety briefing in five slides
wait [data-testid=\"gamma-panel\"] .gamma-preview"
    ;;
  audio-brief | audio-brief-dark)
    # The brief held by the fake service, so the panel stays generating.
    core_label="QUORVANTIS CORE"
    [ "$mode" = audio-brief-dark ] && core_label="QUORVANTIS コア"
    steps="$steps
click .ai-panel__header button | $core_label
click .core-panel__main .core-panel__entry:nth-of-type(2)
type .brief-panel__directive | Walk through the harbour survey
click .brief-panel__transmit
wait .brief-panel__transmit[aria-busy=\"true\"]"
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
case "$mode" in cjk | tree | export-dark | cards | capture-dark | inbox-dark | persona-dark | embedding-dark | *-dark) japanese=1 ;; *) japanese=0 ;; esac
if [ "$japanese" = 1 ]; then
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
# The shell ends itself after 150 s without a snapshot; the outer limit only guards that guard.
# A session bus of the run's own (dbus-run-session, where installed), ended with the window, so
# none is launched for the display.
session_bus=()
command -v dbus-run-session >/dev/null 2>&1 && session_bus=(dbus-run-session --)
case "$mode" in
  embedding | embedding-dark | recall | recall-dark | decision | decision-dark | evidence | evidence-dark | conflict | conflict-dark | flow | flow-dark | deck-director | deck-director-dark | deck-generating | deck-generating-dark | audio-brief | audio-brief-dark | media-create | media-create-dark | media-run | media-run-dark)
    for tool in node dbus-run-session gnome-keyring-daemon; do
      command -v "$tool" >/dev/null 2>&1 || { echo "FAIL $tool is not installed (scripts/setup installs it)"; exit 1; }
    done
    [ -x "${QV_CREDENTIALS_PROBE:-}" ] || { echo "FAIL QV_CREDENTIALS_PROBE does not name qv_credentials_probe"; exit 1; }
    # The fake service carries the run's marker, so it ends with the window's own processes.
    env "$run_marker" node "$(dirname "$0")/../support/fake-remote/server.mjs" >"$root/remote" 2>"$root/remote.err" &
    for _ in $(seq 1 100); do
      [ -s "$root/remote" ] && break
      sleep 0.1
    done
    remote=$(head -1 "$root/remote")
    [ -n "$remote" ] || { echo "FAIL the fake remote service did not start: $(cat "$root/remote.err")"; exit 1; }
    extra+=(QUORVANTIS_SERVER_URL="$remote")
    case "$mode" in audio-brief | audio-brief-dark)
      curl -sf -X POST -d '{"hold":true}' "$remote/__fake/audio" >/dev/null || { echo "FAIL the fake service refused the held brief"; exit 1; } ;;
    deck-generating | deck-generating-dark)
      curl -sf -X POST -d '{"hold":true}' "$remote/__fake/prism-generate" >/dev/null || { echo "FAIL the fake service refused the held deck"; exit 1; } ;;
    media-run | media-run-dark)
      curl -sf -X POST -d '{"tasks":[{"image":{"hold":true}}]}' "$remote/__fake/script" >/dev/null || { echo "FAIL the fake service refused the held image run"; exit 1; } ;;
    esac
    # The run's own keyring, unlocked, holding the fake service's key before the window starts.
    session_bus+=(sh -c 'printf smoke-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
      printf test-key | "$QV_CREDENTIALS_PROBE" --store quorvantis api-key && exec "$@"' seeded-keyring)
    ;;
esac
case "$mode" in
  flow | flow-dark)
    node "$(dirname "$0")/seed_flow_run.mjs" "$remote" "$vault" || { echo "FAIL the held index run could not be seeded"; exit 1; }
    ;;
esac
timeout 240 xvfb-run -a -s "-screen 0 1600x1000x24" \
  env QUORVANTIS_SMOKE_SCREENSHOT="$png" QUORVANTIS_SMOKE_STEPS="$steps" "${extra[@]}" "$run_marker" \
  "${session_bus[@]}" "$exe" \
  >"$root/stdout" 2>"$root/stderr"
status=$?

failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
[ "$status" -eq 0 ] || fail "exit status $status (expected 0)"
end_started_here
left=$(started_here)
[ -z "$left" ] || fail "still running after the window closed: $(ps -o comm= -p "$(printf '%s' "$left" | paste -sd,)")"
summary=$(grep '^QUORVANTIS_SMOKE ' "$root/stdout" | tail -1)
[ -n "$summary" ] || fail "no QUORVANTIS_SMOKE summary line"
if [ ! -s "$png" ] || [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
  fail "no PNG snapshot at $png"
fi

# The toolkit's menu bar follows the page: the page hands its appearance to the shell.
luma=$(printf '%s' "$summary" | sed -n 's/.*menubar_luma=\(-\{0,1\}[0-9]*\).*/\1/p')
# A deck presented full screen has put the menu bar away: there is no bar to follow the theme.
case "$mode" in deck-present | deck-present-dark) theme="" ;; esac
case "${theme:-}" in
  dark) [ "${luma:--1}" -ge 0 ] && [ "$luma" -lt 100 ] || fail "menu bar brightness ${luma:-none} over the dark theme (expected 0 to 99)" ;;
  light) [ "${luma:-0}" -gt 150 ] || fail "menu bar brightness ${luma:-none} over the light theme (expected above 150)" ;;
esac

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

if [ "$mode" = translation-es ]; then
  translation=${summary#*translation=}
  [ "$translation" = '["smoke-es",{"ok":true,"translations":["Notas de campo","La casa es grande."]}]' ] ||
    fail "Apertium's reply to the page (scripts/setup installs apertium-eng-spa): $translation"
fi

if [ "$failures" -ne 0 ]; then
  echo "--- stdout"; cat "$root/stdout"
  echo "--- stderr"; tail -50 "$root/stderr"
  exit 1
fi
echo "window smoke ($mode): $summary"
echo "snapshot: $png"
