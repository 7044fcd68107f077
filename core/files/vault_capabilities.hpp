// The guarded vault file operations the assistant's tools and a few UI views call.
//
// Every operation names its files by a vault-relative path that arrives as untrusted text; it
// validates the whole request, resolves the path entry by entry without following a link and
// without leaving the vault, and answers either its record or one `VaultCapabilityError`. The
// read side changes nothing on disk and takes no lock. Operations are plain functions run on one
// blocking job of their command, so several may run at once; the private-folder filter they get
// is a copy taken before the job starts, never the live service.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "vault/sanctum.hpp"

namespace vault_capabilities {

using Json = nlohmann::ordered_json;

// The module's one error record; `error_code` is "InvalidRequest", "SovereignDataViolation" or
// "AdapterError", `message` a fixed English sentence the UI matches on.
struct VaultCapabilityError {
  std::string error_code;
  std::string message;

  static VaultCapabilityError invalid(std::string message);
  static VaultCapabilityError sovereign(std::string message);
  static VaultCapabilityError adapter(std::string message);

  bool operator==(const VaultCapabilityError&) const = default;
};

template <typename T>
using Outcome = common::Result<T, VaultCapabilityError>;

// {error_code, message} in that order.
Json encode_error(const VaultCapabilityError& error);

// ---- Request record reading, shared by every operation's decoder ----

// One key of a request record, in declared order, with how its value is read.
struct RecordField {
  std::string_view key;
  bool required = false;
  std::function<common::Result<void, std::string>(const Json&)> read;
};

// Reads a record sent as an object with exactly `fields`' keys (an unlisted key refused by name,
// a repeated key as duplicate, a missing required key as missing) or as an array of exactly that
// many values in declared order; an absent optional key is not read. Error: the
// argument-decoding reason, a value's own led by "field `key`: ".
common::Result<void, std::string> read_record(const Json& value, const std::vector<RecordField>& fields);

// Required fields of the common kinds; each writes into `target` when read, so `target` must
// outlive the read.
RecordField required_text_field(std::string_view key, std::string& target);
RecordField required_bool_field(std::string_view key, bool& target);
RecordField required_u64_field(std::string_view key, std::uint64_t& target);

// Namespace and egress words every successful answer carries.
inline constexpr const char* namespace_master = "master";
inline constexpr const char* namespace_sanctum = "sanctum";
inline constexpr const char* egress_cloud_eligible = "cloud_eligible";
inline constexpr const char* egress_sovereign_only = "sovereign_only";

// ---- Listing ----

struct VaultListRequest {
  std::string directory = ".";
  std::uint8_t depth = 1;  // accepted 1..5 by the operation
  std::string include = "both";
  std::vector<std::string> extensions;
  std::string sort = "path_asc";
  std::uint64_t limit = 100;  // accepted 1..200 by the operation
  std::optional<std::string> cursor;
};

struct VaultListEntry {
  std::string path;  // built from NFC names
  std::string name;  // NFC
  std::string kind;  // "file" or "folder"
  std::string entry_revision;
  std::optional<std::string> extension;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> modified_at;  // RFC 3339 UTC, milliseconds, "Z"
};

struct VaultListResponse {
  std::string directory;
  std::vector<VaultListEntry> entries;
  std::string snapshot_revision;
  std::optional<std::string> next_cursor;
  bool has_more = false;
  std::string namespace_word = namespace_master;
  std::string egress_policy = egress_cloud_eligible;
};

// Object with exactly the listed keys (all optional) or an array of all seven values in order.
// Error: the argument-decoding reason.
common::Result<VaultListRequest, std::string> decode_list_request(const Json& value);
Json encode_list_response(const VaultListResponse& response);

// Walks `directory` to the requested depth afresh and answers one page; changes nothing.
Outcome<VaultListResponse> list_vault(const VaultListRequest& request, const std::string& vault_path,
                                      const sanctum::SanctumPathFilter& filter);

// ---- Reading ----

struct VaultReadRequest {
  std::string path;
  std::optional<std::uint64_t> line_start;  // default 1
  std::optional<std::uint64_t> max_lines;   // default 400
  std::optional<std::uint64_t> max_bytes;   // default 262144
};

struct VaultReadResponse {
  std::string path;
  std::string content;
  std::uint64_t line_start = 1;
  std::uint64_t line_end = 0;
  std::optional<std::uint64_t> next_line;
  bool truncated = false;
  std::uint64_t returned_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::string content_sha256;
  std::string namespace_word = namespace_master;
  std::string egress_policy = egress_cloud_eligible;
};

// Object with exactly the listed keys or an array of all four values in order.
common::Result<VaultReadRequest, std::string> decode_read_request(const Json& value);
Json encode_read_response(const VaultReadResponse& response);

// A window of whole lines of one bounded UTF-8 text file, with the revision of the whole file.
Outcome<VaultReadResponse> read_vault_text(const VaultReadRequest& request, const std::string& vault_path,
                                           const sanctum::SanctumPathFilter& filter);

// ---- Writing ----

struct VaultWriteContext {
  std::string namespace_word;  // "master" or "sanctum", checked by the operation
};

struct VaultWriteRequest {
  std::string path;
  std::string content;
  std::string operation;  // "create_new" or "replace_existing"
  std::optional<std::string> expected_revision;
  VaultWriteContext vault_context;
};

struct VaultWriteResponse {
  std::string path;
  std::string disposition;  // "created" or "replaced"
  std::optional<std::string> previous_revision;
  std::string new_revision;
  std::uint64_t bytes_written = 0;
  std::string namespace_word;
  std::string egress_policy;
  bool index_reconciled = false;
};

// `vault_context` of the mutating requests: an object of exactly `namespace` or an array of one
// text.
common::Result<VaultWriteContext, std::string> decode_write_context(const Json& value);
RecordField write_context_field(VaultWriteContext& target);  // "vault_context", required

// Object with exactly the listed keys (`vault_context` as `decode_write_context` reads it) or an
// array of all five values in order.
common::Result<VaultWriteRequest, std::string> decode_write_request(const Json& value);
Json encode_write_response(const VaultWriteResponse& response);

// Creates or replaces a whole text file under the process-wide write lock, bound to the revision
// the caller saw; publication is durable, so a crash leaves the old or the new file.
Outcome<VaultWriteResponse> write_vault_text(const VaultWriteRequest& request, const std::string& vault_path,
                                             const sanctum::SanctumPathFilter& filter);

}  // namespace vault_capabilities
