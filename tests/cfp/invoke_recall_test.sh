#!/usr/bin/env bash
# Recall through quorvantis-invoke, in a throw-away home: one session opens a small vault with a
# private folder, builds its full-text and crystal indexes, stores vectors, and recalls as the
# page and the assistant do; the answers are checked as JSON.
set -u
tool="$1"
. "$(dirname "$0")/../support/throwaway_home.sh"

v="$root/vault"
mkdir -p "$v/notes" "$v/Private" "$v/QUORVANTIS/crystals"
printf 'Intro line.\nThe quarterly Report is here.\n' > "$v/notes/alpha.md"
printf 'quarterly numbers, nothing else\n' > "$v/notes/beta.md"
printf -- '---\ntype: crystal\nquor_id: q-review\ntitle: Quarterly report review\nquor:connections: [plan]\n---\nBody.\n' \
  > "$v/QUORVANTIS/crystals/review.md"
printf -- '---\ntype: log\ntitle: Plan\n---\nNext steps.\n' > "$v/QUORVANTIS/crystals/plan.md"
printf 'quarterly report secret\n' > "$v/Private/secret.md"
printf -- '---\ntype: crystal\ntitle: Quarterly report hidden\n---\n' > "$v/Private/hidden.md"

marker=$("$tool" sanctum_marker_write '{"dirPath":"'"$v"'/Private"}')
id=$(printf '%s' "$marker" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
"$tool" sanctum_registry_save '{"vaultPath":"'"$v"'","registry":{"version":1,"sanctum_roots":[],"sanctum_ids":["'"$id"'"]}}' >/dev/null

upsert() {  # vault-relative path, vector, media type
  printf '{"cmd":"embedding_upsert","args":{"record":{"file_path":"%s","content_hash":"%s","vector":%s,"model_id":"m","vault_namespace":"master","embedded_at":"t","token_count":1,"media_type":"%s"}}}' \
    "$v/$1" 0123456789abcdef0123456789abcdef "$2" "$3"
}
recall() {  # command, request, extra arguments
  printf '{"cmd":"%s","args":{"request":%s,"queryVector":[1,0],"vaultPath":"%s","timeoutSecs":%s%s}}' \
    "$1" "$2" "$v" "${4:-30}" "${3:-}"
}
req() {  # profiles, extra request keys
  printf '{"protocol_version":"cfp/0.1","query":"quarterly report","profiles":%s%s}' "$1" "${2:-}"
}
global=',"hostQueryContext":{"scope_intent":"global"}'

printf '%s\n' \
  '{"cmd":"cfp_refresh_sanctum_roots","args":{"vaultPath":"'"$v"'"}}' \
  '{"cmd":"search_build_index","args":{"vaultPath":"'"$v"'"}}' \
  '{"cmd":"crystal_index_open_vault","args":{"vaultPath":"'"$v"'"}}' \
  '{"cmd":"crystal_index_build","args":{}}' \
  '{"cmd":"embedding_open_vault","args":{"vaultPath":"'"$v"'"}}' \
  "$(upsert notes/alpha.md '[1,0]' text)" \
  "$(upsert Private/secret.md '[1,0]' text)" \
  "$(upsert pics/p.png '[0.8,0.6]' image)" \
  "$(recall cfp_recall "$(req '["search_images","default_search","search_documents"]')")" \
  "$(recall cfp_recall "$(req '["default_search"]')" '' 0)" \
  "$(recall cfp_recall "$(req '["default_search","nope"]')")" \
  "$(recall cfp_recall '{"protocol_version":"cfp/0.2","query":"q","profiles":[]}')" \
  "$(recall cfp_recall "$(req '[]')")" \
  "$(recall cfp_recall "$(req '["default_search"]' ',"query_context":{"project_boundary":{"member_paths":"a"}}')")" \
  "$(recall cfp_recall "$(req '["default_search"]' ',"vault_scope":["master",""]')")" \
  "$(recall cfp_recall '"not a request"')" \
  "$(recall cfp_recall_for_ai "$(req '["default_search","nope"]')" "$global")" \
  "$(recall cfp_recall_for_ai "$(req '["default_search"]')" ',"hostQueryContext":{"project":1}')" \
  "$(recall cfp_recall_for_ai "$(req '["default_search"]')" "$global" 0)" \
  "$(recall cfp_recall_for_ai "$(req '["default_search"]' ',"vault_scope":["master"]')" "$global")" \
  | "$tool" 2>"$root/stderr" | grep -v '^\[' > "$root/answers"

# One answer per call, in call order; the checks read them by position.
/usr/bin/env python3 - "$root/answers" "$root/stderr" "$v" <<'EOF'
import json, re, sys

answers = [json.loads(line) for line in open(sys.argv[1])]
stderr = open(sys.argv[2]).read()
vault = sys.argv[3]
failures = []

def expect(label, expected, actual):
    if expected != actual:
        failures.append(f"FAIL {label}\n  expected: {expected!r}\n  actual:   {actual!r}")

def ok(index):
    answer = answers[index]
    if "ok" not in answer:
        failures.append(f"FAIL answer {index} failed: {answer!r}")
        return None
    return answer["ok"]

def error(index):
    return answers[index].get("err")

for index in range(8):
    ok(index)

MEDIA = {"png": "image", "jpg": "image", "pdf": "pdf", "mp3": "audio", "mp4": "video"}

def check_hit(label, hit, relative):
    path = hit["file_path"]
    if relative:
        if path.startswith("/") or ".." in path.split("/"):
            failures.append(f"FAIL {label}: not vault-relative: {path}")
        absolute = vault + "/" + path
    else:
        if not path.startswith(vault + "/"):
            failures.append(f"FAIL {label}: outside the vault: {path}")
        absolute = path
    if absolute.startswith(vault + "/Private/"):
        failures.append(f"FAIL {label}: private path answered: {path}")
    confidence = hit["trust_evidence"]["confidence"]
    if not (isinstance(confidence, (int, float)) and 0.0 <= confidence <= 1.0):
        failures.append(f"FAIL {label}: confidence out of range for {path}: {confidence!r}")
    if not re.fullmatch(r"sha256:[0-9a-f]{16}", hit["revision_marker"]):
        failures.append(f"FAIL {label}: revision marker of {path}: {hit['revision_marker']!r}")
    media = MEDIA.get(path.rsplit(".", 1)[-1].lower(), "text")
    expect(f"{label}: media type of {path}", media, hit["media_type"])
    locator = hit["locator"]
    allowed = {"text": {"whole_file", "text"}, "pdf": {"whole_file", "pdf"},
               "audio": {"whole_file", "audio"}}.get(media, {"whole_file"})
    if locator["kind"] not in allowed:
        failures.append(f"FAIL {label}: locator {locator!r} for a {media} file {path}")
    if locator["kind"] == "text":
        start, end = locator["char_range"]
        if not end > start:
            failures.append(f"FAIL {label}: empty text range for {path}: {locator!r}")
    for ref in hit["trust_evidence"]["lineage"]:
        if ref["kind"] == "file_path":
            expect(f"{label}: lineage of {path}", path, ref["ref"])
    if "crystal" in hit["trust_evidence"]["routing_path"] and hit["crystal_meta"] is None:
        failures.append(f"FAIL {label}: crystal hit without metadata: {path}")

# A recall over three profiles: one group each, sorted, every hit well formed and public.
response = ok(8)
if response is not None:
    expect("protocol", "cfp/0.1", response["protocol_version"])
    expect("no errors", None, response["errors"])
    expect("one group per profile, sorted",
           ["default_search", "search_documents", "search_images"],
           [group["profile_id"] for group in response["groups"]])
    for group in response["groups"]:
        for hit in group["hits"]:
            check_hit(group["profile_id"], hit, relative=False)
    default = {hit["file_path"]: hit for hit in response["groups"][0]["hits"]}
    alpha = default.get(vault + "/notes/alpha.md")
    if alpha is None:
        failures.append(f"FAIL alpha.md not recalled: {sorted(default)}")
    else:
        expect("alpha found by full text and vector", ["bm25", "vec"], alpha["trust_evidence"]["routing_path"])
        expect("alpha text locator", {"kind": "text", "char_range": [16, 32]}, alpha["locator"])
    review = default.get(vault + "/QUORVANTIS/crystals/review.md")
    if review is None:
        failures.append(f"FAIL the crystal was not recalled: {sorted(default)}")
    else:
        expect("crystal type", "crystal", review["artifact_type"])
        expect("crystal id", "q-review", review["crystal_meta"]["quor_id"])
    plan = default.get(vault + "/QUORVANTIS/crystals/plan.md")
    if plan is None:
        failures.append(f"FAIL the linked crystal was not recalled: {sorted(default)}")
    else:
        expect("linked crystal from the crystal layer alone", ["crystal"], plan["trust_evidence"]["routing_path"])
        expect("linked crystal locator", {"kind": "whole_file"}, plan["locator"])
    images = response["groups"][2]["hits"]
    expect("image hit", [vault + "/pics/p.png"], [hit["file_path"] for hit in images])
    if images:
        expect("image marker from the stored hash", "sha256:0123456789abcdef", images[0]["revision_marker"])
if "[CFP][Sanctum] retained" not in stderr:
    failures.append("FAIL no private hit was reported as removed")

def protocol_error(code, message, details=None):
    return {"error_code": code, "message": message, "details": details}

expect("time-out of 0", protocol_error("engine_unavailable", "Recall timeout after 0s"), error(9))
unknown = ok(10)
if unknown is not None:
    expect("unknown profile beside a known one", [protocol_error("profile_not_found", "Profile not found: nope")],
           unknown["errors"])
    expect("the known profile still answers", ["default_search"], [g["profile_id"] for g in unknown["groups"]])
expect("wrong protocol version",
       protocol_error("protocol_version_unsupported",
                      "Unsupported protocol version: 'cfp/0.2'. This implementation supports only 'cfp/0.1'.",
                      {"received_version": "cfp/0.2", "supported_versions": ["cfp/0.1"]}), error(11))
expect("no profiles", protocol_error("profile_not_found", "profiles array must not be empty"), error(12))
bad_boundary = error(13)
if not (isinstance(bad_boundary, dict) and bad_boundary.get("error_code") == "vault_scope_invalid"
        and bad_boundary["message"].startswith("invalid query_context.project_boundary: ")):
    failures.append(f"FAIL malformed project boundary: {bad_boundary!r}")
expect("empty namespace", protocol_error("vault_scope_invalid", "vault_scope contains empty namespace"), error(14))
# A request that is not a request never reaches recall: the command surface refuses it in words.
if not (isinstance(error(15), str) and "request" in error(15)):
    failures.append(f"FAIL malformed request: {answers[15]!r}")

ai = ok(16)
if ai is not None:
    hits = ai["groups"][0]["hits"]
    if not hits:
        failures.append("FAIL the assistant's recall found nothing")
    for hit in hits:
        check_hit("assistant", hit, relative=True)
    expect("assistant's unknown profile",
           [protocol_error("profile_not_found", "Requested recall profile was not found.")], ai["errors"])
    if vault in json.dumps(ai):
        failures.append("FAIL the vault's absolute path reached the assistant")
expect("assistant without a scope intent", protocol_error("vault_scope_invalid", "Recall scope is invalid."), error(17))
expect("assistant's time-out", protocol_error("engine_unavailable", "Recall engine is unavailable."), error(18))
if not isinstance(error(19), str):
    failures.append(f"FAIL the assistant widened its scope: {answers[19]!r}")

expect("one answer per call", 20, len(answers))
for failure in failures:
    print(failure)
if not failures:
    print("recall through quorvantis-invoke: all checks passed")
sys.exit(1 if failures else 0)
EOF
