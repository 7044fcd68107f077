#!/usr/bin/env bash
# The vault file operations through quorvantis-invoke, in a throw-away home: one session with a
# vault that has a private folder answers every file command through the dispatcher, each change
# bound to the revision an earlier answer gave, then refuses the paths and revisions the
# operations must never accept. The answers are checked as JSON and the vault on disk afterwards.
set -u
tool="$1"
. "$(dirname "$0")/../support/throwaway_home.sh"

v="$root/vault"
mkdir -p "$v/notes" "$v/Private" "$v/.quorvantis"
printf 'Alpha line.\nSecond line.\n' > "$v/notes/a.md"
printf 'secret\n' > "$v/Private/secret.md"

marker=$("$tool" sanctum_marker_write '{"dirPath":"'"$v"'/Private"}')
id=$(printf '%s' "$marker" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
"$tool" sanctum_registry_save '{"vaultPath":"'"$v"'","registry":{"version":1,"sanctum_roots":[],"sanctum_ids":["'"$id"'"]}}' >/dev/null

# Later requests carry revisions from earlier answers, so the session is driven one request at a
# time over one running tool.
/usr/bin/env python3 - "$tool" "$v" <<'EOF'
import json, os, subprocess, sys

tool, vault = sys.argv[1], sys.argv[2]
session = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True)
failures = []

def call(cmd, args):
    session.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
    session.stdin.flush()
    while True:
        line = session.stdout.readline()
        if not line:
            raise SystemExit(f"FAIL the tool ended before answering {cmd}")
        # The stores' own log lines are led by a bracketed tag; answers are objects.
        if not line.startswith("["):
            return json.loads(line)

def file_call(cmd, request):
    return call(cmd, {"request": request, "vaultPath": vault})

def expect(label, expected, actual):
    if expected != actual:
        failures.append(f"FAIL {label}\n  expected: {expected!r}\n  actual:   {actual!r}")

def ok(label, answer):
    if not isinstance(answer, dict) or "ok" not in answer:
        failures.append(f"FAIL {label} failed: {answer!r}")
        return None
    return answer["ok"]

def refused(label, answer, code, message):
    expect(label, {"err": {"error_code": code, "message": message}}, answer)

def listing(directory):
    return ok(f"list {directory}", file_call("vault_list_for_ai", {"directory": directory, "depth": 1})) or {}

def entry_revision(directory, path):
    for entry in listing(directory).get("entries", []):
        if entry["path"] == path:
            return entry["entry_revision"]
    failures.append(f"FAIL {path} not listed in {directory}")
    return ""

master = {"namespace": "master"}
checked = {"namespace": "master", "reference_check_complete": True, "known_reference_count": 0,
           "leave_unchanged_authorized": False}

# ---- Before the private-folder roots are loaded every guarded command refuses ----
refused("list before the roots are loaded", file_call("vault_list_for_ai", {}),
        "SovereignDataViolation", "Private-folder registry is not ready for the active Vault.")
refused("write before the roots are loaded",
        file_call("vault_write_for_ai", {"path": "notes/early.md", "content": "x", "operation": "create_new",
                                         "vault_context": master}),
        "SovereignDataViolation", "Private-folder registry is not ready for the active Vault.")

# ---- The editor's save needs no roots and writes private notes, bound to the revision it knows ----
saved = ok("editor save creates", file_call("vault_save_document_for_ui", {
    "path": "Private/diary.md", "content": "Day one.\n", "expected_revision": None})) or {}
expect("editor save creates", ("Private/diary.md", "created"), (saved.get("path"), saved.get("disposition")))
resaved = ok("editor save replaces", file_call("vault_save_document_for_ui", {
    "path": "Private/diary.md", "content": "Day two.\n", "expected_revision": saved.get("revision")})) or {}
expect("editor save replaces", "replaced", resaved.get("disposition"))
stale = ok("editor save against a stale revision", file_call("vault_save_document_for_ui", {
    "path": "Private/diary.md", "content": "lost\n", "expected_revision": saved.get("revision")})) or {}
expect("editor save conflict names what is kept", ("conflict", resaved.get("revision")),
       (stale.get("disposition"), stale.get("revision")))
refused("editor save out of the vault", file_call("vault_save_document_for_ui", {
    "path": "../outside.md", "content": "x", "expected_revision": None}),
        "InvalidRequest", "Path contains an invalid component.")
expect("editor save with an unlisted key", True, "err" in file_call("vault_save_document_for_ui", {
    "path": "notes/a.md", "content": "x", "expected_revision": None, "force": True}))
ok("load the private-folder roots", call("cfp_refresh_sanctum_roots", {"vaultPath": vault}))

# ---- Every command once, each bound to what the one before answered ----
listed = ok("list", file_call("vault_list_for_ai", {"depth": 2})) or {}
expect("list shows only the shared entries", ["notes", "notes/a.md"],
       [entry["path"] for entry in listed.get("entries", [])])

read = ok("read", file_call("vault_read_for_ai", {"path": "notes/a.md"})) or {}
expect("read content", "Alpha line.\nSecond line.\n", read.get("content"))
first_revision = read.get("content_sha256", "")

created = ok("write create", file_call("vault_write_for_ai", {
    "path": "notes/b.txt", "content": "Bee.\n", "operation": "create_new", "vault_context": master})) or {}
expect("write create disposition", "created", created.get("disposition"))

replaced = ok("write replace", file_call("vault_write_for_ai", {
    "path": "notes/a.md", "content": "Alpha line.\n", "operation": "replace_existing",
    "expected_revision": first_revision, "vault_context": master})) or {}
expect("write replace disposition", "replaced", replaced.get("disposition"))
expect("write replace names the revision read", first_revision, replaced.get("previous_revision"))

appended = ok("append", file_call("vault_append_for_ai", {
    "path": "notes/a.md", "content": "Added.\n", "operation": "append_existing",
    "expected_revision": replaced.get("new_revision"), "vault_context": master})) or {}
expect("append disposition and total", ("appended", 19), (appended.get("disposition"), appended.get("total_bytes")))

patched = ok("patch", file_call("vault_patch_for_ai", {
    "path": "notes/a.md", "hunks": [{"old_text": "Added.", "new_text": "Patched.", "expected_occurrences": 1}],
    "expected_revision": appended.get("new_revision"), "vault_context": master})) or {}
expect("patch applied", (True, 1), (patched.get("committed"), patched.get("hunks_applied")))

folder = ok("create folder", file_call("vault_create_folder_for_ai", {
    "parent_path": ".", "name": "archive", "conflict_policy": "fail", "vault_context": master})) or {}
expect("create folder", ("archive", "created"), (folder.get("path"), folder.get("disposition")))

copied = ok("copy", file_call("vault_copy_for_ai", {
    "source_path": "notes/b.txt", "destination_parent": "archive",
    "expected_source_revision": entry_revision("notes", "notes/b.txt"),
    "expected_destination_revision": listing("archive").get("snapshot_revision"),
    "conflict_policy": "fail", "vault_context": master})) or {}
expect("copy", ("archive/b.txt", "copied"), (copied.get("destination_path"), copied.get("disposition")))

moved = ok("move", file_call("vault_move_for_ai", {
    "source_path": "notes/a.md", "destination_parent": "archive",
    "expected_source_revision": entry_revision("notes", "notes/a.md"),
    "expected_destination_revision": listing("archive").get("snapshot_revision"),
    "conflict_policy": "fail", "reference_policy": "fail_if_referenced", "vault_context": checked})) or {}
expect("move", ("notes/a.md", "archive/a.md", "moved"),
       (moved.get("old_path"), moved.get("new_path"), moved.get("disposition")))

renamed = ok("rename", file_call("vault_rename_for_ai", {
    "path": "archive/a.md", "new_name": "c.md",
    "expected_source_revision": entry_revision("archive", "archive/a.md"),
    "reference_policy": "fail_if_referenced", "vault_context": checked})) or {}
expect("rename", ("archive/a.md", "archive/c.md"), (renamed.get("old_path"), renamed.get("new_path")))

inspected = ok("ref inspect", file_call("vault_ref_inspect_for_ui", {
    "path": "archive/c.md", "include_revision": True, "include_preview": True})) or {}
expect("ref inspect preview", "Alpha line.\nPatched.\n", inspected.get("content"))
expect("ref inspect revision is the patched one", patched.get("new_revision"), inspected.get("revision"))

name = ok("resolve Markdown name", file_call("vault_resolve_markdown_name_for_ui", {
    "requested_name": "c.md", "excluded_path": None, "conflict_policy": "create_unique"})) or {}
expect("resolve Markdown name", ("c 2.md", "created_unique"), (name.get("resolved_name"), name.get("disposition")))

expect("extend scope", {"ok": None}, call("extend_scope_for_path", {"path": vault + "/archive"}))

# ---- Refusals, each through the dispatcher ----
refused("climbing path", file_call("vault_read_for_ai", {"path": "notes/../../outside.md"}),
        "InvalidRequest", "Path contains an invalid component.")
refused("absolute path", file_call("vault_read_for_ai", {"path": vault + "/archive/c.md"}),
        "InvalidRequest", "Path must be a normalized Vault-relative POSIX path.")
refused("private path", file_call("vault_read_for_ai", {"path": "Private/secret.md"}),
        "SovereignDataViolation", "Private Vault paths are not exposed to shared-model capabilities.")
# The app's own folder is hidden as well as managed: the hidden rule answers first.
refused("managed hidden path", file_call("vault_write_for_ai", {
    "path": ".quorvantis/notes.md", "content": "x", "operation": "create_new", "vault_context": master}),
        "SovereignDataViolation", "Hidden Vault paths are not available to AI write capabilities.")
refused("managed visible path", file_call("vault_write_for_ai", {
    "path": "QUORVANTIS/crystals/forged.md", "content": "x", "operation": "create_new", "vault_context": master}),
        "SovereignDataViolation", "System-managed Vault paths are not available to this capability.")
refused("stale revision", file_call("vault_write_for_ai", {
    "path": "archive/c.md", "content": "lost\n", "operation": "replace_existing",
    "expected_revision": first_revision, "vault_context": master}),
        "InvalidRequest", "Vault target revision does not match expected_revision.")
refused("name colliding by case", file_call("vault_create_folder_for_ai", {
    "parent_path": ".", "name": "Archive", "conflict_policy": "fail", "vault_context": master}),
        "InvalidRequest", "A Vault entry with the requested folder name already exists.")
expect("case collision created nothing", False, os.path.exists(vault + "/Archive"))

session.stdin.close()
session.wait()

# ---- The vault afterwards ----
def content(relative):
    try:
        with open(f"{vault}/{relative}", encoding="utf-8") as handle:
            return handle.read()
    except FileNotFoundError:
        return None

expect("copy source kept", "Bee.\n", content("notes/b.txt"))
expect("copy placed", "Bee.\n", content("archive/b.txt"))
expect("nothing left at the old path", (None, None), (content("notes/a.md"), content("archive/a.md")))
expect("moved, renamed, and untouched by the stale write", "Alpha line.\nPatched.\n", content("archive/c.md"))
expect("managed writes created nothing", (None, None),
       (content(".quorvantis/notes.md"), content("QUORVANTIS/crystals/forged.md")))
expect("private note untouched", "secret\n", content("Private/secret.md"))
expect("the editor's private note holds its last save", "Day two.\n", content("Private/diary.md"))
expect("nothing written out of the vault", False, os.path.exists(os.path.dirname(vault) + "/outside.md"))

for failure in failures:
    print(failure)
if not failures:
    print("vault files through quorvantis-invoke: all checks passed")
sys.exit(1 if failures else 0)
EOF
