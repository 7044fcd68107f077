#!/usr/bin/env bash
# The media commands and URL schemes end to end through the command tool in a coprocess, as the
# page drives them: a session on a vault the application knows, thumbnails of a rotated photo and
# of a rotated clip, a viewer-video lease read in ranges, cancels before and after, revocation.
# Scheme lines answer statuses, headers in their order, and the body by length and digest.
set -u
tool="$1"
. "$(dirname "$0")/../support/throwaway_home.sh"

convert_tool=/usr/bin/convert
[ -x "$convert_tool" ] || convert_tool=convert

vault="$root/V"
mkdir -p "$vault/p"
"$convert_tool" -size 4000x3000 xc:gray "$root/plain.jpg"
# An EXIF segment holding only orientation 6 (turn clockwise to show), right after the start marker.
{ head -c 2 "$root/plain.jpg"
  printf '\xff\xe1\x00\x22Exif\x00\x00MM\x00\x2a\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00'
  tail -c +3 "$root/plain.jpg"; } > "$vault/p/photo.jpg"
head -c 20971520 /dev/zero > "$vault/p/long.mp4"
fingerprint="sha256:$(printf '%064d' 7 | tr 0 a)"

coproc INVOKE { "$tool" 2>/dev/null; }
reply=""
send() {  # one raw line
  printf '%s\n' "$1" >&"${INVOKE[1]}"
  IFS= read -r reply <&"${INVOKE[0]}" || reply="(no answer)"
}
ask() {  # command, args JSON, optional label
  send '{"cmd":"'"$1"'","args":'"$2"',"label":"'"${3:-main}"'"}'
}
field() {  # key of a flat string or number member of $reply
  printf '%s' "$reply" | sed -n -e 's/.*"'"$1"'":"\{0,1\}\([^",}]*\)"\{0,1\}[,}].*/\1/p'
}
observe() {  # vault-relative path; sets $observation
  ask facet_observe_file '{"authoritySessionId":"'"$session"'","vaultRelativePath":"'"$1"'"}'
  observation=$(printf '%s' "$reply" | sed -n -e 's/^{"ok":\(.*\)}$/\1/p')
}
thumbnail_args() {  # path, mime, target, request id, epoch
  printf '{"authoritySessionId":"%s","runtimeEpoch":"%s","assetId":"asset-0000000000000001","vaultRelativePath":"%s","verifiedFingerprint":"%s","expectedObservation":%s,"mimeType":"%s","targetPhysicalPixels":%s,"requestId":"%s"}' \
    "$session" "${5:-facet_runtime_epoch_1}" "$1" "$fingerprint" "$observation" "$2" "$3" "$4"
}
scheme() {  # scheme, method, url, headers JSON, label
  send '{"scheme":"'"$1"'","method":"'"$2"'","url":"'"$3"'","headers":'"${4:-[]}"',"label":"'"${5:-main}"'"}'
}

ask resolve_vault_bookmark '{"path":"'"$vault"'"}'
ask settings_resolve_vault_identity '{"vaultPath":"'"$vault"'"}'
ask facet_vault_authority_open '{"shellSelectedVaultRoot":"'"$vault"'"}'
session=$(field authoritySessionId)
[ ${#session} -eq 64 ] || expect "session opened" "(a 64-hex id)" "$reply"

# ---- A photo in orientation 6 ----
observe p/photo.jpg
ask facet_media_thumbnail "$(thumbnail_args p/photo.jpg image/jpeg 512 thumb-request-000001)"
expect "rotated photo at 512" "384 512 4000 3000 generated image/jpeg" \
  "$(field pixelWidth) $(field pixelHeight) $(field sourcePixelWidth) $(field sourcePixelHeight) $(field cacheDisposition) $(field mimeType)"
lease=$(field leaseId)
expect "thumbnail URL" "facet-thumbnail://lease/$lease" "$(field sourceUrl)"
entry=$(find "$root/cache/facet-media/vaults" -name '*.entry')
expect "entry mode" 600 "$(stat -c %a "$entry" 2>/dev/null)"
expect "entry without orientation" "" "$(vipsheader -f orientation "$entry" 2>/dev/null)"
ask facet_media_thumbnail "$(thumbnail_args p/photo.jpg image/jpeg 512 thumb-request-000002)"
expect "again: same lease from disk" "$lease disk_hit" "$(field leaseId) $(field cacheDisposition)"
ask facet_media_thumbnail "$(thumbnail_args p/photo.jpg image/jpeg 512 thumb-request-000003 facet_runtime_epoch_2)"
[ "$(field leaseId)" != "$lease" ] && [ -n "$(field leaseId)" ] || expect "another epoch: a new lease" "(new)" "$reply"
ask facet_media_thumbnail "$(thumbnail_args p/photo.jpg image/jpeg 300 thumb-request-000004)"
expect "target outside the buckets" '{"err":"FACET_MEDIA_TARGET_INVALID"}' "$reply"
ask facet_media_thumbnail "$(thumbnail_args ../photo.jpg image/jpeg 512 thumb-request-000005)"
expect "path outside" '{"err":"FACET_MEDIA_PATH_REJECTED"}' "$reply"

scheme facet-thumbnail GET "facet-thumbnail://lease/$lease"
expect "thumbnail read" "200 Cache-Control private, max-age=31536000, immutable" \
  "$(field status) $(printf '%s' "$reply" | grep -o '\["Cache-Control","[^"]*"\]' | sed -e 's/\["\([^"]*\)","\([^"]*\)"\]/\1 \2/')"
expect "thumbnail body is the entry" "$(sha256sum "$entry" | cut -d' ' -f1)" "$(field bodySha256)"
scheme facet-thumbnail GET "facet-thumbnail://lease/$lease" '[]' other-window
expect "another web view" 404 "$(field status)"
scheme facet-thumbnail POST "facet-thumbnail://lease/$lease"
expect "POST" '405 ["Allow","GET"]' "$(field status) $(printf '%s' "$reply" | grep -o '\["Allow","GET"\]')"

# ---- A rotated clip ----
if command -v ffmpeg > /dev/null; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=red:s=1920x1080:d=2:r=10 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$vault/p/clip.mp4"
  # A quarter turn in the track header's matrix, as a phone writes for a portrait recording.
  at=$(grep -obUa tkhd "$vault/p/clip.mp4" | head -1 | cut -d: -f1)
  printf '\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x38\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00' |
    dd of="$vault/p/clip.mp4" bs=1 seek=$((at + 44)) conv=notrunc status=none
  ask facet_media_probe '{"authoritySessionId":"'"$session"'","vaultRelativePath":"p/clip.mp4","mimeType":"video/mp4","requestId":"probe-request-000001"}'
  expect "rotated clip probe" '{"ok":{"mediaType":"video","width":1080,"height":1920,"durationSeconds":2.0,"orientation":null}}' "$reply"
  observe p/clip.mp4
  ask facet_media_thumbnail "$(thumbnail_args p/clip.mp4 video/mp4 256 thumb-request-000010)"
  expect "rotated clip at 256" "144 256 1080 1920" \
    "$(field pixelWidth) $(field pixelHeight) $(field sourcePixelWidth) $(field sourcePixelHeight)"
fi

# ---- A viewer-video lease read in ranges ----
observe p/long.mp4
video_args='{"authoritySessionId":"'"$session"'","runtimeEpoch":"facet_runtime_epoch_1","assetId":"asset-0000000000000002","vaultRelativePath":"p/long.mp4","verifiedFingerprint":"'"$fingerprint"'","expectedObservation":'"$observation"',"mimeType":"video/mp4","requestId":"video-request-000001"}'
ask facet_media_viewer_video_acquire "$video_args"
video=$(field leaseId)
expect "video lease" "facet-media://localhost/lease/$video video/mp4 20971520" "$(field sourceUrl) $(field mimeType) $(field byteLength)"
scheme facet-media GET "facet-media://localhost/lease/$video"
expect "first 2 MiB without Range" '206 ["Content-Range","bytes 0-2097151/20971520"] 2097152' \
  "$(field status) $(printf '%s' "$reply" | grep -o '\["Content-Range","[^"]*"\]') $(field bodyLength)"
scheme facet-media GET "facet-media://localhost/lease/$video" '[["Range","bytes=5-4"]]'
expect "reversed range" '416 ["Content-Range","bytes */20971520"]' \
  "$(field status) $(printf '%s' "$reply" | grep -o '\["Content-Range","[^"]*"\]')"
touch -d '2001-01-01' "$vault/p/long.mp4"
scheme facet-media GET "facet-media://localhost/lease/$video"
expect "after a touch" 410 "$(field status)"
ask facet_media_thumbnail_release '{"leaseId":"'"$video"'","authoritySessionId":"'"$session"'"}'
expect "release" '{"ok":{"disposition":"released"}}' "$reply"
ask facet_media_thumbnail_release '{"leaseId":"'"$video"'","authoritySessionId":"'"$session"'"}'
expect "release again" '{"ok":{"disposition":"already_released"}}' "$reply"
ask facet_media_thumbnail_release '{"leaseId":"'"$lease"'","authoritySessionId":"'"$session"'"}'
expect "thumbnail release" '{"ok":{"disposition":"retained_until_authority_revoke"}}' "$reply"

# ---- Cancels ----
ask facet_media_cancel '{"authoritySessionId":"'"$session"'","requestId":"thumb-request-000020"}'
expect "cancel before its request" '{"ok":{"disposition":"signalled"}}' "$reply"
observe p/photo.jpg
entries_before=$(find "$root/cache/facet-media/vaults" -name '*.entry' | wc -l)
ask facet_media_thumbnail "$(thumbnail_args p/photo.jpg image/jpeg 1024 thumb-request-000020)"
expect "the request starts cancelled" '{"err":"FACET_MEDIA_CANCELLED"}' "$reply"
expect "no entry rendered" "$entries_before" "$(find "$root/cache/facet-media/vaults" -name '*.entry' | wc -l)"
ask facet_media_cancel '{"authoritySessionId":"'"$session"'","requestId":"thumb-request-000020"}'
expect "cancel after it" '{"ok":{"disposition":"already_settled"}}' "$reply"
ask facet_media_cancel '{"authoritySessionId":"'"$session"'","requestId":"thumb-request-000020"}' other-window
expect "cancel from another window" '{"err":"FACET_MEDIA_REQUEST_NOT_FOUND"}' "$reply"
ask facet_media_cancel '{"authoritySessionId":"'"$(printf '%064d' 1)"'","requestId":"thumb-request-000020"}'
expect "cancel from another session" '{"err":"FACET_MEDIA_REQUEST_NOT_FOUND"}' "$reply"

# ---- Hash and probe ----
ask facet_media_hash '{"authoritySessionId":"'"$session"'","vaultRelativePath":"p/photo.jpg","requestId":"hash-request-000001","expectedObservation":null}'
expect "hash with its prefix" "sha256:$(sha256sum "$vault/p/photo.jpg" | cut -d' ' -f1)" "$(field sha256)"
# An observation of the right length alone: its absent texts are missing values, unlike the file's.
ask facet_media_hash '{"authoritySessionId":"'"$session"'","vaultRelativePath":"p/photo.jpg","requestId":"hash-request-000002","expectedObservation":{"byteLength":'"$(stat -c %s "$vault/p/photo.jpg")"'}}'
expect "hash against a length alone" '{"err":"FACET_MEDIA_SOURCE_CHANGED"}' "$reply"
ask facet_media_probe '{"authoritySessionId":"'"$session"'","vaultRelativePath":"p/photo.jpg","mimeType":"image/jpeg","requestId":"probe-request-000002"}'
expect "photo probe" '{"ok":{"mediaType":"image","width":4000,"height":3000,"durationSeconds":null,"orientation":6}}' "$reply"

# ---- Revocation ----
ask facet_vault_authority_revoke '{"authoritySessionId":"'"$session"'"}'
expect "revoke" '{"ok":true}' "$reply"
ask facet_vault_authority_revoke '{"authoritySessionId":"'"$session"'"}'
expect "revoke again" '{"ok":false}' "$reply"
scheme facet-thumbnail GET "facet-thumbnail://lease/$lease"
expect "thumbnail after revocation" 410 "$(field status)"
ask facet_media_thumbnail "$(thumbnail_args p/photo.jpg image/jpeg 512 thumb-request-000030)"
expect "work after revocation" '{"err":"FACET_VAULT_AUTHORITY_REVOKED"}' "$reply"

# ---- Scheme lines that name nothing ----
empty_sha=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
failure_headers='[["Content-Length","0"],["Cache-Control","no-store"],["X-Content-Type-Options","nosniff"]'
scheme facet-media GET "facet-media://localhost/lease/abcdefghijklmnopq" '[["Range","bytes=0-1"]]'
expect "unknown video lease" '{"ok":{"status":404,"headers":'"$failure_headers"'],"bodyLength":0,"bodySha256":"'$empty_sha'"}}' "$reply"
send '{"scheme":"facet-media","url":"facet-media://localhost/lease/abcdefghijklmnopq","headers":"Range"}'
expect "headers not a list" '{"err":"scheme line \"headers\" must be an array of [name, value]"}' "$reply"
send '{"scheme":"file","url":"file:///etc/passwd"}'
expect "unknown scheme" '{"err":"unknown scheme file"}' "$reply"

[ "$failures" -eq 0 ] && echo "invoke media commands and schemes: all checks passed"
exit "$failures"
