#!/usr/bin/env bash
# PDF export end to end through the command tool, run under xvfb-run so the tool hosts the
# renderer: handmade print pages (page elements at the paginator's 0.75 zoom and the promise
# announcing their rectangles), read back with pdfinfo and pdftotext. One call runs without a
# display to see the renderer refused.
set -u
tool="$1"
. "$(dirname "$0")/../support/throwaway_home.sh"
command -v pdfinfo >/dev/null && command -v pdftotext >/dev/null || { echo "poppler-utils missing"; exit 77; }

# args JSON for export_pdf_native: pages, rectangles announced, CSS page width and height, paper,
# target, and optionally more text for the first page
page_args() {
  python3 - "$@" <<'PY'
import json, sys
pages, announced, width, height, paper, target = sys.argv[1:7]
extra = sys.argv[7] if len(sys.argv) > 7 else ""
pages, announced = int(pages), int(announced)
body = "".join(
    '<div class="pagedjs_page"><p>%s page %d %s</p></div>'
    % ("FIRST-MARKER" + extra if i == 0 else "", i + 1, "LAST-MARKER" if i == pages - 1 else "")
    for i in range(pages))
script = ("window.__quorvantis_paged_done = new Promise((resolve) => setTimeout(() => {"
          " const rects = Array.from(document.querySelectorAll('.pagedjs_page')).map((p) => {"
          " const b = p.getBoundingClientRect();"
          " return {x: b.left, y: b.top, width: Math.round(b.width), height: Math.round(b.height)}; });"
          " while (rects.length < %d) rects.push(rects[0]); rects.length = %d;"
          " resolve({pageCount: rects.length, rects, totalHeight: 10}); }, 20));" % (announced, announced))
html = ("<!doctype html><html><head><style>@page { size: %s %s; margin: 0 } body { margin: 0 }"
        " .pagedjs_pages { zoom: 0.75 } .pagedjs_page { width: %s; height: %s; padding: 20mm;"
        " box-sizing: border-box }</style></head><body><div class=\"pagedjs_pages\">%s</div>"
        "<script>%s</script></body></html>") % (width, height, width, height, body, script)
print(json.dumps({"html": html, "paperSize": paper, "savePath": target}))
PY
}
# "W x H" of the first page, rounded to whole points
page_size() { pdfinfo "$1" | sed -n -e 's/^Page size: *\([0-9.]*\) x \([0-9.]*\) pts.*/\1 \2/p' |
  awk '{ printf "%d x %d", $1 + 0.5, $2 + 0.5 }'; }
page_count() { pdfinfo "$1" | sed -n -e 's/^Pages: *//p'; }

out="$root/out"
mkdir -p "$out"

# ---- A5: one printed page per paginated page, markers on the first and last ----
reply=$("$tool" export_pdf_native "$(page_args 3 3 148mm 210mm a5 "$out/a5.pdf")" 2>/dev/null)
expect "a5 export answers null" '{"ok":null}' "$reply"
expect "a5 pages" "3" "$(page_count "$out/a5.pdf")"
expect "a5 size" "420 x 595" "$(page_size "$out/a5.pdf")"
expect "first marker on page 1" "1" "$(pdftotext -f 1 -l 1 "$out/a5.pdf" - | grep -c FIRST-MARKER)"
expect "last marker on the last page" "1" "$(pdftotext -f 3 -l 3 "$out/a5.pdf" - | grep -c LAST-MARKER)"

# ---- CJK text copies out as the ideographs it was written with ----
# The CJK faces draw each Kangxi radical with its ideograph's glyph; the text layer must name the
# ideograph (日 U+65E5), not the radical (⽇ U+2F47) that comes first in the font's map.
reply=$("$tool" export_pdf_native "$(page_args 1 1 148mm 210mm a5 "$out/cjk.pdf" ' 日本語の木と水 ')" 2>/dev/null)
expect "cjk export answers null" '{"ok":null}' "$reply"
expect "cjk text as written" "1" "$(pdftotext "$out/cjk.pdf" - | grep -c '日本語の木と水')"
radicals=$(pdftotext "$out/cjk.pdf" - | python3 -c 'import sys; print(sum(0x2E80 <= ord(c) <= 0x2FDF for c in sys.stdin.buffer.read().decode()))')
expect "no radicals in the text" "0" "$radicals"

# ---- An unknown paper id is A4 ----
reply=$("$tool" export_pdf_native "$(page_args 1 1 210mm 297mm letter "$out/letter.pdf")" 2>/dev/null)
expect "letter export answers null" '{"ok":null}' "$reply"
expect "letter is A4" "595 x 842" "$(page_size "$out/letter.pdf")"

# ---- 501 rectangles: refused, the old file unchanged ----
printf 'old bytes' > "$out/kept.pdf"
reply=$("$tool" export_pdf_native "$(page_args 1 501 148mm 210mm a5 "$out/kept.pdf")" 2>/dev/null)
expect "501 rectangles refused" '{"err":"page count exceeds 500 (got 501)"}' "$reply"
expect "old file unchanged" "old bytes" "$(cat "$out/kept.pdf")"

# ---- A NUL byte in the page ----
reply=$("$tool" export_pdf_native '{"html":"1234567\u0000rest","paperSize":"a4","savePath":"'"$out"'/nul.pdf"}' 2>/dev/null)
expect "nul byte refused" '{"err":"CString html: nul byte found in provided data at position: 7"}' "$reply"

# ---- Without a display ----
reply=$(env -u DISPLAY -u WAYLAND_DISPLAY "$tool" export_pdf_native "$(page_args 1 1 148mm 210mm a5 "$out/none.pdf")" 2>/dev/null)
expect "no display" '{"err":"off-screen PDF renderer unavailable: no display"}' "$reply"
[ -e "$out/none.pdf" ] && expect "nothing written without a display" "absent" "present"

[ "$failures" -eq 0 ]
