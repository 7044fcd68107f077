// The write side of the crystal index: reading crystal notes, the store's schema and opening,
// its row operations, the three refresh operations, the service and the commands that change
// the index. The read side (queries, summaries and their commands) is in crystal_index_read.cpp.
#include "indexes/crystal_index.hpp"

#include "command/app_handle.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/sha256.hpp"
#include "indexes/crystal_index_internal.hpp"
#include "indexes/file_read_internal.hpp"
#include "indexes/front_matter.hpp"
#include "indexes/index_db.hpp"
#include "indexes/store_open_internal.hpp"
#include "indexes/number_internal.hpp"
#include "indexes/path_key_internal.hpp"
#include "indexes/search.hpp"
#include "indexes/utf8_internal.hpp"
#include "indexes/vault_walk_internal.hpp"
#include "vault/vault_storage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>
#include <variant>

namespace crystal_index {

namespace fs = std::filesystem;
using common::json::Value;
using front_matter::LooseMap;
using front_matter::LooseValue;

// ---- Crystal notes ----

namespace {

// The closed set of note types that are indexed. The comparison is exact, so "Crystal" or "crystal
// " does not match; a Markdown note with another type is counted as skipped by a build and loses
// its row in upsert_path.
constexpr std::string_view crystal_types[] = {"blueprint", "isotope", "capture", "crystal", "log", "wip"};

// A missing key and a value of another kind both count as absent. Empty text does count as
// present, which matters for the fallback chains in extract_entry_from_file: an empty status still
// wins over qmc_status.
std::optional<std::string> text_at(const LooseMap& map, std::string_view key) {
  const LooseValue* value = map.find(key);
  if (value == nullptr || value->kind != LooseValue::Kind::text) return std::nullopt;
  return value->text;
}

// The pointer refers into the map and is valid only as long as the map is. A single text where a
// list is expected gives null, so "domain: physics" adds no domain, while "domain: [physics]" adds
// one.
const std::vector<LooseValue>* list_at(const LooseMap& map, std::string_view key) {
  const LooseValue* value = map.find(key);
  if (value == nullptr || value->kind != LooseValue::Kind::list) return nullptr;
  return &value->list;
}

// The text items of a list, empty ones dropped, each once (in `seen`).
void append_distinct_texts(const std::vector<LooseValue>* list, std::vector<std::string>& out,
                           std::unordered_set<std::string>& seen) {
  // A null list is accepted, so callers can hand over the result of list_at unchecked.
  if (list == nullptr) return;
  for (const auto& item : *list) {
    if (item.kind != LooseValue::Kind::text || item.text.empty()) continue;
    // insert reports whether the text was new, which keeps the first occurrence and the order of
    // the note. Because the caller owns the set, two calls with the same set also drop repeats
    // between their lists.
    if (seen.insert(item.text).second) out.push_back(item.text);
  }
}

}  // namespace

bool is_crystal_type(std::string_view type) {
  return std::find(std::begin(crystal_types), std::end(crystal_types), type) != std::end(crystal_types);
}

// Identifies the content of a note by hashing the whole file, body included. Markers are compared
// as plain strings by upsert_path and by the scan plan, so a change to this format makes stored
// rows look modified until they are written again.
common::Result<std::string, std::string> compute_revision_marker(const fs::path& path) {
  auto digest = common::sha256::file(path);
  if (!digest.ok()) {
    return common::err("read " + index_db::quoted(index_db::lossy_path_text(path)) + ": " +
                       std::strerror(digest.error().sys_errno));
  }
  // Keeps 16 of the 64 hex digits, that is 64 bits of the digest, so a marker is 23 characters
  // long with its prefix.
  return "sha256:" + digest.value().hex.substr(0, 16);
}

// Removes one pair of brackets: "[[Note]]" has 8 characters, and 4 of them from position 2 give
// "Note". "[[]]" gives an empty text, and "[[Note|alias]]" keeps its alias part. The size test
// keeps size() - 4 from wrapping around.
std::string strip_outer_wikilink(std::string_view text) {
  if (text.size() >= 4 && text.substr(0, 2) == "[[" && text.substr(text.size() - 2) == "]]") {
    return std::string(text.substr(2, text.size() - 4));
  }
  return std::string(text);
}

// Reads a creation time out of a file name. "Crystal_20240305142233" becomes
// "2024-03-05T14:22:33Z"; a tail after the digits is allowed, as in
// "Crystal_20240305142233_draft".
std::optional<std::string> created_at_from_stem(std::string_view stem) {
  constexpr std::string_view prefix = "Crystal_";
  if (stem.size() < prefix.size() || stem.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = stem.substr(prefix.size());
  std::size_t run = 0;
  while (run < digits.size() && digits[run] >= '0' && digits[run] <= '9') ++run;
  // The run must be exactly 14 digits long. With 13 or 15 the positions of month, day and time
  // could not be relied on, so such a name gives no date.
  if (run != 14) return std::nullopt;
  digits = digits.substr(0, 14);
  // Positions 4 to 7 hold month and day. Both are turned into numbers just for the range check;
  // the output is cut from the original digits, which keeps the leading zeros.
  const int month = (digits[4] - '0') * 10 + (digits[5] - '0');
  const int day = (digits[6] - '0') * 10 + (digits[7] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::string out;
  out.append(digits.substr(0, 4)).append("-").append(digits.substr(4, 2)).append("-");
  out.append(digits.substr(6, 2)).append("T").append(digits.substr(8, 2)).append(":");
  out.append(digits.substr(10, 2)).append(":").append(digits.substr(12, 2)).append("Z");
  return out;
}

// An empty result means that the file yields no entry: unreadable front matter, a type outside the
// known set, or a failed hash. The callers react differently: build_index counts the file as
// skipped, and upsert_path deletes the row of that path.
std::optional<CrystalIndexEntry> extract_entry_from_file(const fs::path& path) {
  auto front_matter = front_matter::read_frontmatter_loose(path);
  if (!front_matter.ok()) return std::nullopt;
  const LooseMap& map = front_matter.value();
  const auto type = text_at(map, "type");
  if (!type || !is_crystal_type(*type)) return std::nullopt;
  // Hashing reads the complete file, so it comes after the type check and is spared for the notes
  // that are no crystals.
  auto marker = compute_revision_marker(path);
  if (!marker.ok()) return std::nullopt;

  CrystalIndexEntry entry;
  entry.file_path = index_db::lossy_path_text(path);
  entry.revision_marker = std::move(marker).value();
  entry.crystal_type = *type;
  // qmc_status is consulted only if status is no text value. If neither is text, the entry keeps
  // the default of its type.
  if (auto status = text_at(map, "status")) {
    entry.status = *status;
  } else if (auto qmc_status = text_at(map, "qmc_status")) {
    entry.status = *qmc_status;
  }
  // Whole and fractional numbers are separate kinds in the parsed front matter, so "confidence: 1"
  // needs its own branch. Text such as "high" leaves the default in place.
  if (const LooseValue* confidence = map.find("confidence")) {
    if (confidence->kind == LooseValue::Kind::number) {
      entry.confidence = static_cast<float>(confidence->number);
    } else if (confidence->kind == LooseValue::Kind::integer) {
      entry.confidence = static_cast<float>(confidence->integer);
    }
  }
  // Domains are copied as written, repeats and empty texts included. Repeats disappear later, in
  // the crystal_domain table, but stay in the JSON column.
  if (const auto* domains = list_at(map, "domain")) {
    for (const auto& item : *domains) {
      if (item.kind == LooseValue::Kind::text) entry.domain.push_back(item.text);
    }
  }
  // A lineage that is not a mapping is treated as absent. The pointers taken here point into the
  // parsed front matter, which lives until the function returns.
  const LooseValue* lineage = map.find("lineage");
  const LooseMap* lineage_map =
      lineage != nullptr && lineage->kind == LooseValue::Kind::mapping ? &lineage->mapping : nullptr;
  const std::vector<LooseValue>* parent_ids = lineage_map != nullptr ? list_at(*lineage_map, "parent_ids")
                                                                     : nullptr;
  // One set is shared by both calls, so connections become the union of the two lists. With
  // connections [A, B] and parents [B, C] the entry gets [A, B, C].
  std::unordered_set<std::string> connection_seen;
  append_distinct_texts(list_at(map, "quor:connections"), entry.connections, connection_seen);
  append_distinct_texts(parent_ids, entry.connections, connection_seen);
  // A fresh set is needed for the parents. With the shared one, each parent would count as seen
  // already and lineage_parents would stay empty.
  std::unordered_set<std::string> parent_seen;
  append_distinct_texts(parent_ids, entry.lineage_parents, parent_seen);
  entry.quor_id = text_at(map, "id").value_or("");
  entry.title = text_at(map, "title").value_or("");
  // The first text value found decides, even an empty one. The date in the file name is the last
  // resort, and a name without one leaves created_at empty.
  if (auto created = text_at(map, "created_at")) {
    entry.created_at = *created;
  } else if (auto crystallized = text_at(map, "crystallized_at")) {
    entry.created_at = *crystallized;
  } else if (auto stem = crystal_index_internal::file_stem(path.native())) {
    entry.created_at = created_at_from_stem(*stem).value_or("");
  }
  entry.updated_at = text_at(map, "updated_at").value_or("");
  if (lineage_map != nullptr) entry.lineage_source = text_at(*lineage_map, "source").value_or("");
  entry.original_file = text_at(map, "quor:original_file").value_or("");
  // The wikilink brackets are taken off so that the stored origin is the bare target;
  // original_file above is stored as written.
  entry.origin_source = strip_outer_wikilink(text_at(map, "quor:origin_source").value_or(""));
  return entry;
}

// ---- Records ----

namespace {

Value string_list_json(const std::vector<std::string>& items) {
  Value list = Value::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

Value confidence_json(float confidence) {
  if (!std::isfinite(confidence)) return Value(nullptr);
  return Value(indexes_internal::shortest_float(confidence));
}

Value optional_text_json(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// The token is present in the record at all times, while file_path and title can be null. A reader
// must be ready for a neighbour that is just a token.
Value neighbor_json(const AdjacencyNeighbor& neighbor) {
  Value out = Value::object();
  out["token"] = neighbor.token;
  out["file_path"] = optional_text_json(neighbor.file_path);
  out["title"] = optional_text_json(neighbor.title);
  return out;
}

// Reads an optional list of strings, null counting as absent.
common::Result<std::optional<std::vector<std::string>>, std::string> optional_list(const Value& object,
                                                                                   std::string_view key) {
  // Two layers of result are kept apart: an error means that the value has the wrong form, an
  // empty optional that no filter was given. An empty list is neither of these and is passed on as
  // a present, empty list.
  const Value* found = common::json::find_last(object, key);
  if (found == nullptr || found->is_null()) return std::optional<std::vector<std::string>>();
  auto list = common::json::read_string_list(*found);
  if (!list.ok()) return common::err(std::move(list).error());
  return std::optional<std::vector<std::string>>(std::move(list).value());
}

common::Result<std::optional<std::string>, std::string> optional_string(const Value& object,
                                                                        std::string_view key) {
  const Value* found = common::json::find_last(object, key);
  if (found == nullptr || found->is_null()) return std::optional<std::string>();
  auto text = common::json::read_string(*found);
  if (!text.ok()) return common::err(std::move(text).error());
  return std::optional<std::string>(std::move(text).value());
}

common::Result<std::optional<float>, std::string> optional_f32(const Value& object, std::string_view key) {
  const Value* found = common::json::find_last(object, key);
  if (found == nullptr || found->is_null()) return std::optional<float>();
  // Integers and fractions are both accepted as numbers. A value is narrowed to float, the type in
  // which an entry holds its confidence.
  if (!found->is_number()) return common::err(common::json::invalid_type(*found, "f32"));
  return std::optional<float>(static_cast<float>(found->get<double>()));
}

common::Result<std::optional<std::uint32_t>, std::string> optional_u32(const Value& object, std::string_view key) {
  const Value* found = common::json::find_last(object, key);
  if (found == nullptr || found->is_null()) return std::optional<std::uint32_t>();
  // The range and type check is left to read_u32, and its error text is passed on unchanged.
  auto number = common::json::read_u32(*found);
  if (!number.ok()) return common::err(std::move(number).error());
  return std::optional<std::uint32_t>(number.value());
}

}  // namespace

// Checks in a fixed order: the value must be an object, then no known key may be repeated, then
// the fields are read. The order decides which error a query with several problems gets, so a
// repeated key is reported ahead of a wrong type.
common::Result<CrystalQuery, std::string> decode_crystal_query(const Value& object) {
  if (!object.is_object()) {
    return common::err(common::json::invalid_type(object, "struct CrystalQuery"));
  }
  // Unknown keys are ignored, repeated or not; a known key given twice is refused.
  for (const char* key : {"status", "crystal_type", "domain", "confidence_min", "confidence_max", "created_after",
                          "created_before", "sort", "limit", "offset"}) {
    // Counts by walking the members, since a lookup by key finds one member and would hide a
    // second.
    std::size_t seen = 0;
    for (const auto& member : object.items()) seen += member.key() == key ? 1 : 0;
    if (seen > 1) return common::err("duplicate field `" + std::string(key) + "`");
  }
  CrystalQuery query;
  // Adapts the typed readers to one shape: the field is assigned on success, and the return value
  // is the error text or nothing. This lets fields of different types share one list below.
  const auto read = [&](auto& field, std::string_view key, auto reader) -> std::optional<std::string> {
    auto read_value = reader(object, key);
    if (!read_value.ok()) return std::move(read_value).error();
    field = std::move(read_value).value();
    return std::nullopt;
  };
  // Fields in record order (a braced list is evaluated left to right); the first that does not
  // read decides the answer.
  for (auto failure :
       {read(query.status, "status", optional_list), read(query.crystal_type, "crystal_type", optional_list),
        read(query.domain, "domain", optional_list), read(query.confidence_min, "confidence_min", optional_f32),
        read(query.confidence_max, "confidence_max", optional_f32),
        read(query.created_after, "created_after", optional_string),
        read(query.created_before, "created_before", optional_string), read(query.sort, "sort", optional_string),
        read(query.limit, "limit", optional_u32), read(query.offset, "offset", optional_u32)}) {
    // The list is complete before the loop starts, so later fields are read even after one has
    // failed; the loop then picks the first error. Each failure is a copy of a list element, which
    // is why its text can be moved out.
    if (failure) return common::err(std::move(*failure));
  }
  return query;
}

// The keys are part of the interface towards the callers. List fields are arrays even when empty,
// and confidence is the one field here that can turn into null.
Value entry_json(const CrystalIndexEntry& entry) {
  Value out = Value::object();
  out["file_path"] = entry.file_path;
  out["revision_marker"] = entry.revision_marker;
  out["crystal_type"] = entry.crystal_type;
  out["status"] = entry.status;
  out["confidence"] = confidence_json(entry.confidence);
  out["domain"] = string_list_json(entry.domain);
  out["connections"] = string_list_json(entry.connections);
  out["quor_id"] = entry.quor_id;
  out["lineage_parents"] = string_list_json(entry.lineage_parents);
  out["title"] = entry.title;
  out["created_at"] = entry.created_at;
  out["updated_at"] = entry.updated_at;
  out["lineage_source"] = entry.lineage_source;
  out["original_file"] = entry.original_file;
  out["origin_source"] = entry.origin_source;
  return out;
}

// integrity_seal is null until a build has completed in this database, which differs from a count
// of 0: an index that was filled by single upserts has rows but no seal.
Value health_json(const CrystalIndexHealth& health) {
  Value out = Value::object();
  out["bootstrapped"] = health.bootstrapped;
  out["db_path"] = health.db_path;
  out["count"] = health.count;
  out["integrity_seal"] = optional_text_json(health.integrity_seal);
  out["logic_version_stale"] = health.logic_version_stale;
  return out;
}

// After a successful build indexed and skipped add up to total_files, since each walked file
// raises exactly one of the two.
Value build_report_json(const CrystalBuildReport& report) {
  Value out = Value::object();
  out["indexed"] = report.indexed;
  out["skipped"] = report.skipped;
  out["total_files"] = report.total_files;
  return out;
}

// The first two fields are path lists, while stat_skipped and missing are counts only.
Value scan_plan_json(const CrystalScanPlan& plan) {
  Value out = Value::object();
  out["needs_work"] = string_list_json(plan.needs_work);
  out["stale_paths"] = string_list_json(plan.stale_paths);
  out["stat_skipped"] = plan.stat_skipped;
  out["missing"] = plan.missing;
  return out;
}

Value adjacency_json(const CrystalAdjacency& adjacency) {
  Value out = Value::object();
  out["file_path"] = adjacency.file_path;
  out["basename"] = adjacency.basename;
  // Both directions are built as arrays first, so a note without neighbours shows [] on either
  // side.
  Value forward = Value::array();
  for (const auto& neighbor : adjacency.forward) forward.push_back(neighbor_json(neighbor));
  Value reverse = Value::array();
  for (const auto& neighbor : adjacency.reverse) reverse.push_back(neighbor_json(neighbor));
  out["forward"] = std::move(forward);
  out["reverse"] = std::move(reverse);
  return out;
}

Value stats_json(const CrystalIndexStats& stats) {
  Value out = Value::object();
  out["total"] = stats.total;
  out["domains"] = stats.domains;
  out["today"] = stats.today;
  return out;
}

// Each domain becomes a two-element array such as ["physics", 3]. A list of pairs keeps the order
// of the summary, which an object keyed by domain need not do.
Value domain_summary_json(const DomainSummary& summary) {
  Value out = Value::array();
  for (const auto& [domain, count] : summary) out.push_back(Value::array({domain, count}));
  return out;
}

// ---- The store ----

namespace {

using common::sqlite::Database;
using common::sqlite::StepResult;

// These two tables are created first because open_inner_at reads meta to decide whether the
// projection tables may stay. Neither is dropped by a logic-version reset; file_index_stat is
// emptied there instead.
constexpr std::string_view base_schema =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS file_index_stat ("
    " file_path TEXT PRIMARY KEY NOT NULL,"
    " file_size INTEGER NOT NULL,"
    " file_mtime_ms INTEGER NOT NULL,"
    " revision_marker TEXT NOT NULL);";

// These tables hold data derived from the notes, so they can be dropped and filled again by a
// build. Domains and connections are stored twice: as JSON in crystal_index for returning an
// entry, and as rows in crystal_domain and crystal_edge for indexed lookups. dst_token holds the
// connection as text without a foreign key, so a link to a note that has no row can be stored too.
constexpr std::string_view projection_schema =
    "CREATE TABLE IF NOT EXISTS crystal_index ("
    " file_path TEXT PRIMARY KEY NOT NULL,"
    " revision_marker TEXT NOT NULL,"
    " crystal_type TEXT NOT NULL,"
    " status TEXT NOT NULL,"
    " confidence REAL NOT NULL,"
    " domain_json TEXT NOT NULL DEFAULT '[]',"
    " connections_json TEXT NOT NULL DEFAULT '[]',"
    " title TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL DEFAULT '',"
    " updated_at TEXT NOT NULL DEFAULT '',"
    " lineage_source TEXT NOT NULL DEFAULT '',"
    " original_file TEXT NOT NULL DEFAULT '',"
    " origin_source TEXT NOT NULL DEFAULT '',"
    " basename TEXT NOT NULL DEFAULT '',"
    " quor_id TEXT NOT NULL DEFAULT '',"
    " lineage_parents_json TEXT NOT NULL DEFAULT '[]');"
    "CREATE INDEX IF NOT EXISTS idx_crystal_quor_id ON crystal_index(quor_id);"
    "CREATE INDEX IF NOT EXISTS idx_crystal_status ON crystal_index(status);"
    "CREATE INDEX IF NOT EXISTS idx_crystal_type ON crystal_index(crystal_type);"
    "CREATE INDEX IF NOT EXISTS idx_crystal_created ON crystal_index(created_at);"
    "CREATE INDEX IF NOT EXISTS idx_crystal_conf ON crystal_index(confidence);"
    "CREATE INDEX IF NOT EXISTS idx_crystal_basename ON crystal_index(basename);"
    "CREATE INDEX IF NOT EXISTS idx_crystal_original_file ON crystal_index(original_file);"
    "CREATE INDEX IF NOT EXISTS idx_crystal_origin_source ON crystal_index(origin_source);"
    "CREATE TABLE IF NOT EXISTS crystal_domain ("
    " file_path TEXT NOT NULL,"
    " domain TEXT NOT NULL,"
    " PRIMARY KEY (file_path, domain),"
    " FOREIGN KEY (file_path) REFERENCES crystal_index(file_path) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS idx_domain ON crystal_domain(domain);"
    "CREATE TABLE IF NOT EXISTS crystal_edge ("
    " src_path TEXT NOT NULL,"
    " dst_token TEXT NOT NULL,"
    " PRIMARY KEY (src_path, dst_token),"
    " FOREIGN KEY (src_path) REFERENCES crystal_index(file_path) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS idx_edge_dst ON crystal_edge(dst_token);";

using Bind = std::variant<std::string_view, std::int64_t, double>;

// Prepares, binds (from ?1) and runs one statement that returns no rows. Error: SQLite's text.
common::Result<void, std::string> run(Database& db, std::string_view sql, std::initializer_list<Bind> binds) {
  // The statement is local, so it is released on each way out, before the caller runs its next
  // one.
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return common::err(stmt.error());
  // SQLite numbers parameters from 1, so the first element of the list fills ?1. The order of the
  // list must match the numbers in the SQL.
  int index = 1;
  for (const Bind& bind : binds) {
    common::Result<void, std::string> bound;
    if (const auto* text = std::get_if<std::string_view>(&bind)) {
      bound = stmt.value().bind_text(index, *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&bind)) {
      bound = stmt.value().bind_int64(index, *integer);
    } else {
      bound = stmt.value().bind_double(index, std::get<double>(bind));
    }
    if (!bound.ok()) return bound;
    ++index;
  }
  // One step is enough: a statement that returns no rows runs to its end in the first call.
  auto step = stmt.value().step();
  if (!step.ok()) return common::err(step.error());
  return {};
}

// A transaction that rolls back unless committed; a failed rollback changes nothing more.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) {}
  // Covers the early returns of the store methods: leaving in the middle of a write undoes what
  // was done since begin. A destructor can't report an error, so the result of the rollback is
  // dropped on purpose.
  ~Transaction() {
    if (open_) (void)db_.exec("ROLLBACK");
  }
  // A copy would carry its own open_ flag and could roll back work that the other one has
  // committed.
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // open_ follows the outcome, so a BEGIN that failed does not lead to a ROLLBACK of something
  // this object never started.
  common::Result<void, std::string> begin(std::string_view sql = "BEGIN DEFERRED") {
    auto begun = db_.exec(sql);
    open_ = begun.ok();
    return begun;
  }
  // If COMMIT fails, open_ stays true and the destructor still rolls back. SQLite can leave a
  // transaction active after a failed commit, for example when the database is busy.
  common::Result<void, std::string> commit() {
    auto committed = db_.exec("COMMIT");
    if (committed.ok()) open_ = false;
    return committed;
  }

 private:
  Database& db_;
  bool open_ = false;
};

// Puts the name of the failed step in front of SQLite's text, which on its own doesn't tell which
// of several statements failed. A success passes through untouched.
common::Result<void, std::string> with_prefix(common::Result<void, std::string> result, std::string_view prefix) {
  if (result.ok()) return result;
  return common::err(std::string(prefix) + result.error());
}

std::string replace_backslashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Reads the content instead of asking whether the file exists, so a file that is present but
// unreadable or not UTF-8 also gives false. The scan plan uses this to find rows whose note can no
// longer be indexed.
bool read_whole_utf8(const std::string& path) {
  const auto bytes = indexes_internal::read_whole_file(path);
  return bytes && indexes_internal::is_valid_utf8(*bytes);
}

}  // namespace

CrystalIndexStore::CrystalIndexStore(fs::path db_path, std::string vault_root, Database db)
    : db_path_(std::move(db_path)), vault_root_(std::move(vault_root)), db_(std::move(db)) {}

// One attempt at opening, in an order that matters: meta must exist before the logic version is
// read, the stale tables must be gone before the projection schema runs, and the probe comes last.
// A failure at any of these steps is returned as an error, and no store is created.
common::Result<std::unique_ptr<CrystalIndexStore>, std::string> CrystalIndexStore::open_inner_at(
    const std::string& vault_root, const fs::path& index_dir) {
  auto opened = index_db::open_connection(index_dir);
  if (!opened.ok()) return common::err(std::move(opened).error());
  Database db = std::move(opened).value();
  if (auto schema = db.exec(base_schema); !schema.ok()) {
    return common::err("Failed to create schema: " + schema.error());
  }
  auto version = index_db::read_meta(db, logic_version_key);
  if (!version.ok()) return common::err("read index logic version failed: " + version.error());
  // A missing version differs from the expected one too, so a new database also passes through the
  // reset. That works because the drops use IF EXISTS and the stat table was created just above.
  if (version.value() != std::optional<std::string>(std::string(logic_version))) {
    // Rows made under other rules are dropped before anything is served; `meta` stays, so the
    // health report keeps saying stale until a full build has run.
    Transaction reset(db);
    if (auto r = with_prefix(reset.begin("BEGIN"), "begin logic-version reset failed: "); !r.ok()) {
      return common::err(r.error());
    }
    // The two dependent tables go before crystal_index, which their foreign keys refer to. The
    // stat rows must go as well: if they stayed, a scan plan would find size and time unchanged
    // and skip notes whose index rows have just been dropped.
    const std::pair<std::string_view, std::string_view> steps[] = {
        {"DROP TABLE IF EXISTS crystal_edge", "drop stale crystal_edge failed: "},
        {"DROP TABLE IF EXISTS crystal_domain", "drop stale crystal_domain failed: "},
        {"DROP TABLE IF EXISTS crystal_index", "drop stale crystal_index failed: "},
        {"DELETE FROM file_index_stat", "clear stale file_index_stat failed: "},
    };
    for (const auto& [sql, prefix] : steps) {
      if (auto r = with_prefix(db.exec(sql), prefix); !r.ok()) return common::err(r.error());
    }
    if (auto r = with_prefix(reset.commit(), "commit logic-version reset failed: "); !r.ok()) {
      return common::err(r.error());
    }
  }
  // Runs on each opening. After a reset it creates the tables anew; otherwise IF NOT EXISTS leaves
  // tables and rows as they are.
  if (auto schema = db.exec(projection_schema); !schema.ok()) {
    return common::err("Failed to create v3 projection schema: " + schema.error());
  }
  // Makes SQLite read the main table once, so damage that shows up in this count surfaces while
  // opening, where the recovery wrapper gets the error, and not in a later command.
  if (auto probe = db.exec("SELECT COUNT(*) FROM crystal_index"); !probe.ok()) {
    return common::err("integrity probe failed: " + probe.error());
  }
  return std::unique_ptr<CrystalIndexStore>(
      new CrystalIndexStore(index_dir / index_db::database_file_name, vault_root, std::move(db)));
}

common::Result<std::unique_ptr<CrystalIndexStore>, std::string> CrystalIndexStore::open_or_create_at(
    const std::string& vault_root, const fs::path& index_dir) {
  // The opening is passed as a callable so that the recovery code can run it itself. Giving up a
  // damaged database costs no notes, since its rows are derived from the Markdown files and a
  // build restores them.
  return index_db::open_with_recovery(index_dir / index_db::database_file_name,
                                      "[CrystalIndex] corrupted db discarded, rebuilding (free): ", [&] {
                                        return open_inner_at(vault_root, index_dir);
                                      });
}

// Access to db_ in these methods happens under this guard. Methods ending in _locked take the
// guard as a parameter to show that the caller holds it, and don't lock again. If an earlier
// holder failed, the caller gets an error instead of the connection.
common::Result<CrystalIndexStore::Guard, std::string> CrystalIndexStore::lock_connection() {
  auto guard = mutex_.lock();
  if (!guard.ok()) {
    return common::err(std::string("Mutex poisoned: poisoned lock: another task failed inside"));
  }
  return std::move(guard).value();
}

// Rows are keyed by the path relative to the vault root. A path for which no relative key can be
// formed is used as given, so reads and writes of it still agree on one key.
std::string CrystalIndexStore::key_of(std::string_view path) const {
  return indexes_internal::relative_key(vault_root_, path).value_or(std::string(path));
}

// The reverse of key_of, used to compare stored keys with requested paths. With root "/v" the key
// "a/b.md" becomes "/v/a/b.md", and a root "/v/" gives the same because the slash is added only
// where it is missing. Keys that are already absolute come back unchanged.
std::string CrystalIndexStore::abs_of(std::string_view key) const {
  if (key.empty()) return std::string();
  if (key.front() == '/') return std::string(key);
  std::string joined = vault_root_;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += key;
  return replace_backslashes(indexes_internal::lossy_utf8(joined));
}

common::Result<void, std::string> CrystalIndexStore::upsert(const CrystalIndexEntry& entry) {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  return upsert_locked(guard.value(), entry);
}

// Replaces everything stored about one note except its stat row. The three tables change in a
// single transaction, so a failure halfway leaves the old entry complete.
common::Result<void, std::string> CrystalIndexStore::upsert_locked(const Guard&, const CrystalIndexEntry& entry) {
  const std::string key = key_of(entry.file_path);
  // If a list can't be written as JSON, the column gets "[]", so it holds valid JSON in either
  // case.
  const auto compact = [](const std::vector<std::string>& items) {
    auto text = common::json::dump(string_list_json(items));
    return text.ok() ? std::move(text).value() : std::string("[]");
  };
  const std::string domain_json = compact(entry.domain);
  const std::string connections_json = compact(entry.connections);
  const std::string parents_json = compact(entry.lineage_parents);
  std::string basename = crystal_index_internal::file_stem(entry.file_path).value_or("");
  // A stem that is not valid UTF-8 is stored as empty text, as the column is meant for text
  // lookups.
  if (!indexes_internal::is_valid_utf8(basename)) basename.clear();

  Transaction tx(db_);
  if (auto r = with_prefix(tx.begin(), "begin upsert failed: "); !r.ok()) return r;
  // The file path is the primary key, so OR REPLACE swaps out an existing row. The cast on
  // confidence picks the double member of Bind; the other values are bound as text.
  auto inserted =
      run(db_,
          "INSERT OR REPLACE INTO crystal_index (file_path, revision_marker, crystal_type, status, "
          "confidence, domain_json, connections_json, title, created_at, updated_at, lineage_source, "
          "original_file, origin_source, basename, quor_id, lineage_parents_json) VALUES (?1, ?2, ?3, "
          "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
          {key, entry.revision_marker, entry.crystal_type, entry.status, static_cast<double>(entry.confidence),
           domain_json, connections_json, entry.title, entry.created_at, entry.updated_at, entry.lineage_source,
           entry.original_file, entry.origin_source, basename, entry.quor_id, parents_json});
  if (auto r = with_prefix(std::move(inserted), "upsert failed: "); !r.ok()) return r;
  // Old domain rows are deleted explicitly, so a domain that was taken out of the note disappears
  // whether or not the cascade of the foreign key is in force. The edges below are handled the
  // same way.
  if (auto r = with_prefix(run(db_, "DELETE FROM crystal_domain WHERE file_path = ?1", {key}),
                           "clear crystal domains failed: ");
      !r.ok()) {
    return r;
  }
  // OR IGNORE is needed because entry.domain can contain repeats, which would otherwise violate
  // the primary key and undo the whole upsert.
  for (const auto& domain : entry.domain) {
    auto r = with_prefix(
        run(db_, "INSERT OR IGNORE INTO crystal_domain (file_path, domain) VALUES (?1, ?2)", {key, domain}),
        "insert crystal domain failed: ");
    if (!r.ok()) return r;
  }
  if (auto r = with_prefix(run(db_, "DELETE FROM crystal_edge WHERE src_path = ?1", {key}),
                           "clear crystal edges failed: ");
      !r.ok()) {
    return r;
  }
  for (const auto& token : entry.connections) {
    // An empty token names no note, so it gets no edge.
    if (token.empty()) continue;
    auto r = with_prefix(
        run(db_, "INSERT OR IGNORE INTO crystal_edge (src_path, dst_token) VALUES (?1, ?2)", {key, token}),
        "insert crystal edge failed: ");
    if (!r.ok()) return r;
  }
  return with_prefix(tx.commit(), "commit upsert failed: ");
}

// Deletes what is stored for the path in the four tables. An unknown path matches no rows and
// still succeeds, which lets upsert_path call this without asking first.
common::Result<void, std::string> CrystalIndexStore::remove(std::string_view path) {
  const std::string key = key_of(path);
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  // Declared after the guard and therefore destroyed before it, so a rollback still runs while the
  // connection is locked.
  Transaction tx(db_);
  if (auto r = with_prefix(tx.begin(), "begin delete failed: "); !r.ok()) return r;
  // Dependent rows go first, then the entry. The stat row has to go too, or a later scan plan
  // would take the file for unchanged and not offer it for indexing.
  const std::pair<std::string_view, std::string_view> steps[] = {
      {"DELETE FROM crystal_edge WHERE src_path = ?1", "delete crystal_edge failed: "},
      {"DELETE FROM crystal_domain WHERE file_path = ?1", "delete crystal_domain failed: "},
      {"DELETE FROM crystal_index WHERE file_path = ?1", "delete crystal_index failed: "},
      {"DELETE FROM file_index_stat WHERE file_path = ?1", "delete file_index_stat failed: "},
  };
  for (const auto& [sql, prefix] : steps) {
    if (auto r = with_prefix(run(db_, sql, {key}), prefix); !r.ok()) return r;
  }
  return with_prefix(tx.commit(), "commit delete failed: ");
}

// Empties the tables but leaves meta alone. If a build fails after this point, the seal and logic
// version of the last complete build are still there.
common::Result<void, std::string> CrystalIndexStore::clear() {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  Transaction tx(db_);
  if (auto r = with_prefix(tx.begin(), "begin clear failed: "); !r.ok()) return r;
  const std::pair<std::string_view, std::string_view> steps[] = {
      {"DELETE FROM crystal_edge", "clear crystal_edge failed: "},
      {"DELETE FROM crystal_domain", "clear crystal_domain failed: "},
      {"DELETE FROM crystal_index", "clear crystal_index failed: "},
      {"DELETE FROM file_index_stat", "clear file_index_stat failed: "},
  };
  for (const auto& [sql, prefix] : steps) {
    if (auto r = with_prefix(db_.exec(sql), prefix); !r.ok()) return r;
  }
  return with_prefix(tx.commit(), "commit clear failed: ");
}

common::Result<std::uint64_t, std::string> CrystalIndexStore::count() {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  auto stmt = db_.prepare("SELECT COUNT(*) FROM crystal_index");
  if (!stmt.ok()) return common::err("count failed: " + stmt.error());
  auto step = stmt.value().step();
  if (!step.ok()) return common::err("count failed: " + step.error());
  // COUNT(*) without grouping returns exactly one row, so the column can be read without checking
  // for an empty result.
  return static_cast<std::uint64_t>(stmt.value().column_int64(0));
}

common::Result<void, std::string> CrystalIndexStore::record_stat(std::string_view path, std::string_view marker) {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  return record_stat_locked(guard.value(), path, marker);
}

// Remembers size and modification time so that a scan plan can skip the file without reading it.
// The marker comes from the caller and is not computed again here.
common::Result<void, std::string> CrystalIndexStore::record_stat_locked(const Guard&, std::string_view path,
                                                                        std::string_view marker) {
  const std::string key = key_of(path);
  const auto stat = index_db::file_size_mtime_ms(fs::path(std::string(path)));
  // A file that has vanished in the meantime is no error: nothing is recorded, and the next plan
  // counts it as missing.
  if (!stat) return {};
  return with_prefix(run(db_,
                         "INSERT OR REPLACE INTO file_index_stat (file_path, file_size, file_mtime_ms, "
                         "revision_marker) VALUES (?1, ?2, ?3, ?4)",
                         {key, static_cast<std::int64_t>(stat->first), stat->second, marker}),
                     "record_stat failed: ");
}

// An empty optional means that no seal was ever written, which is different from a failed read.
common::Result<std::optional<std::string>, std::string> CrystalIndexStore::read_integrity_seal() {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  auto seal = index_db::read_meta(db_, integrity_seal_key);
  if (!seal.ok()) return common::err("read_integrity_seal failed: " + seal.error());
  return std::move(seal).value();
}

common::Result<void, std::string> CrystalIndexStore::write_integrity_seal(std::string_view value) {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  return with_prefix(index_db::write_meta(db_, integrity_seal_key, value), "write_integrity_seal failed: ");
}

common::Result<bool, std::string> CrystalIndexStore::logic_version_stale() {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  auto version = index_db::read_meta(db_, logic_version_key);
  if (!version.ok()) return common::err("read index logic version failed: " + version.error());
  // A missing version counts as stale, so a database that was opened but never built reports true.
  return version.value() != std::optional<std::string>(std::string(logic_version));
}

common::Result<void, std::string> CrystalIndexStore::write_logic_version() {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  return with_prefix(index_db::write_meta(db_, logic_version_key, logic_version),
                     "write index logic version failed: ");
}

// Takes no lock of its own, because each of the three calls takes and releases it. The numbers
// belong together as long as the caller keeps the service lock, as crystal_index_health does.
common::Result<CrystalIndexHealth, std::string> CrystalIndexStore::health() {
  CrystalIndexHealth health;
  health.db_path = index_db::lossy_path_text(db_path_);
  auto rows = count();
  if (!rows.ok()) return common::err(std::move(rows).error());
  health.count = rows.value();
  auto seal = read_integrity_seal();
  if (!seal.ok()) return common::err(std::move(seal).error());
  health.integrity_seal = std::move(seal).value();
  auto stale = logic_version_stale();
  if (!stale.ok()) return common::err(std::move(stale).error());
  health.logic_version_stale = stale.value();
  return health;
}

// ---- Refresh ----

namespace {

// Markdown notes below the root: entries whose valid-UTF-8 name begins with "." are passed over
// (a name that is not UTF-8 is walked, and the build counts it as skipped).
std::vector<fs::path> walk_crystal_files(const fs::path& root) {
  using indexes_internal::EntryKind;
  std::vector<fs::path> files;
  indexes_internal::walk_vault(
      root,
      [](std::string_view name, EntryKind kind) {
        // Returning false for a directory such as ".git" leaves out everything below it as well.
        if (!name.empty() && name.front() == '.' && indexes_internal::is_valid_utf8(name)) {
          return false;
        }
        // Directories have to pass ahead of the extension test; otherwise a folder without ".md"
        // in its name would cut off the notes inside it.
        if (kind == EntryKind::directory) return true;
        return search::extension_of(name) == std::optional<std::string>("md");
      },
      files);
  return files;
}

}  // namespace

// Rebuilds the index from the files on disk. The build is not one transaction: each upsert commits
// on its own, so an error in the middle leaves a partly filled index. The seal and the logic
// version are written last and thus change only after a run over all files.
common::Result<CrystalBuildReport, std::string> CrystalIndexStore::build_index() {
  const std::vector<fs::path> files = walk_crystal_files(fs::path(vault_root_));
  if (auto cleared = clear(); !cleared.ok()) return common::err(cleared.error());
  CrystalBuildReport report;
  report.total_files = files.size();
  for (const fs::path& file : files) {
    // The stored path is text, and for such a name the lossy form would no longer lead back to the
    // file.
    if (!indexes_internal::is_valid_utf8(file.native())) {
      ++report.skipped;
      continue;
    }
    // Most reasons for an empty entry are ordinary here, since the walk returns Markdown files of
    // any kind and not just crystals.
    auto entry = extract_entry_from_file(file);
    // A confidence that is not a finite number (YAML .nan, .inf) cannot be stored faithfully;
    // such a note is passed over instead of ending the build for every other crystal.
    if (!entry || !std::isfinite(entry->confidence)) {
      ++report.skipped;
      continue;
    }
    // The entry is written before its stat row. The other way round, a failed upsert would leave a
    // stat row that makes a plan without verification skip a note that is not indexed.
    if (auto written = upsert(*entry); !written.ok()) return common::err(written.error());
    if (auto stat = record_stat(entry->file_path, entry->revision_marker); !stat.ok()) {
      return common::err(stat.error());
    }
    ++report.indexed;
  }
  if (auto seal = write_integrity_seal(index_db::rfc3339_utc_now()); !seal.ok()) {
    return common::err(seal.error());
  }
  // As long as this is not written, open_inner_at finds a mismatch and drops the rows at each
  // opening. Single upserts don't write it, so only a complete build makes an index last.
  if (auto version = write_logic_version(); !version.ok()) return common::err(version.error());
  return report;
}

// Brings one path up to date and returns true only if an entry was written. Unlike the build it
// leaves seal and logic version untouched.
common::Result<bool, std::string> CrystalIndexStore::upsert_path(std::string_view path) {
  const auto entry = extract_entry_from_file(fs::path(std::string(path)));
  if (!entry) {
    // The file may be deleted, unreadable or no longer of a crystal type. In each case the stored
    // row would be out of date, so it is removed, and the answer is false.
    if (auto removed = remove(path); !removed.ok()) return common::err(removed.error());
    return false;
  }
  auto stored = get(path);
  if (!stored.ok()) return common::err(std::move(stored).error());
  // The marker covers the whole content, so equal markers mean that the stored fields still hold
  // and the write can be saved. The stat row must be renewed even so, or each later plan would
  // list the note again because of its new modification time.
  if (stored.value() && stored.value()->revision_marker == entry->revision_marker) {
    // A touched but unchanged note: only its stat row catches up.
    if (auto stat = record_stat(path, entry->revision_marker); !stat.ok()) {
      return common::err(stat.error());
    }
    return false;
  }
  if (auto written = upsert(*entry); !written.ok()) return common::err(written.error());
  if (auto stat = record_stat(path, entry->revision_marker); !stat.ok()) {
    return common::err(stat.error());
  }
  return true;
}

common::Result<CrystalScanPlan, std::string> CrystalIndexStore::plan_changed_with_content_verify(
    const std::vector<std::string>& paths, bool verify) {
  // Held for the whole plan, so all comparisons see the same state of the index. The plan itself
  // changes nothing in the database; acting on it is up to the caller.
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());

  std::map<std::string, std::string> indexed;  // absolute path -> marker
  {
    // The inner scope ends the statement before the per-path queries begin.
    auto stmt = db_.prepare("SELECT file_path, revision_marker FROM crystal_index");
    if (!stmt.ok()) return common::err("plan_changed prepare indexed paths failed: " + stmt.error());
    // Tells the two failures apart: an error in the first step means that the query did not run, a
    // later one that reading its rows broke off.
    bool first = true;
    while (true) {
      auto step = stmt.value().step();
      if (!step.ok()) {
        return common::err(std::string(first ? "plan_changed query indexed paths failed: "
                                             : "plan_changed read indexed paths failed: ") +
                           step.error());
      }
      first = false;
      if (step.value() == StepResult::done) break;
      // Stored keys are made absolute here because the requested paths are compared with them as
      // plain text. A path in another spelling would not be found.
      indexed[abs_of(stmt.value().column_text(0))] = stmt.value().column_text(1);
    }
  }

  CrystalScanPlan plan;
  // A set, so a path that is found stale twice is listed once, and the final list is sorted.
  std::set<std::string> stale;
  const std::unordered_set<std::string> requested(paths.begin(), paths.end());
  // Rows that were not asked about become stale only if their file can't be read as UTF-8. A
  // caller can therefore pass part of the vault without the remaining notes being reported as
  // gone.
  for (const auto& [path, marker] : indexed) {
    if (!requested.count(path) && !read_whole_utf8(path)) stale.insert(path);
  }
  // Each requested path ends in exactly one of three places: needs_work, stat_skipped or missing.
  // The sizes of the three therefore add up to the number of paths, repeats counted.
  for (const std::string& path : paths) {
    const auto stat = index_db::file_size_mtime_ms(fs::path(path));
    const auto indexed_it = indexed.find(path);
    if (!stat) {
      ++plan.missing;
      // A missing file that was never indexed is only counted, since there is no row to clean up.
      if (indexed_it != indexed.end()) stale.insert(path);
      continue;
    }
    bool matching_row = false;
    {
      // Path, size and time must all match. If a note was recorded with 120 bytes and now has 120
      // bytes but a newer time, no row comes back and the path goes to needs_work.
      auto stmt = db_.prepare(
          "SELECT 1 FROM file_index_stat WHERE file_path = ?1 AND file_size = ?2 AND "
          "file_mtime_ms = ?3 LIMIT 1");
      if (!stmt.ok()) return common::err("plan_changed query failed: " + stmt.error());
      const std::string key = key_of(path);
      if (auto b = stmt.value().bind_text(1, key); !b.ok()) {
        return common::err("plan_changed query failed: " + b.error());
      }
      if (auto b = stmt.value().bind_int64(2, static_cast<std::int64_t>(stat->first)); !b.ok()) {
        return common::err("plan_changed query failed: " + b.error());
      }
      if (auto b = stmt.value().bind_int64(3, stat->second); !b.ok()) {
        return common::err("plan_changed query failed: " + b.error());
      }
      auto step = stmt.value().step();
      if (!step.ok()) return common::err("plan_changed query failed: " + step.error());
      matching_row = step.value() == StepResult::row;
    }
    if (!matching_row) {
      plan.needs_work.push_back(path);
      continue;
    }
    // Verification compares content with the marker in the index, so it needs an indexed row. A
    // file that has a stat row but no entry falls through and is counted as skipped.
    if (verify && !indexed.empty() && indexed_it != indexed.end()) {
      // Hashing finds edits that left size and modification time as they were, at the price of
      // reading each indexed file whose stat matches.
      auto marker = compute_revision_marker(fs::path(path));
      if (!marker.ok()) {
        // The file was there for the stat call but could not be hashed. It is treated like a
        // missing file with a row: counted and listed as stale.
        stale.insert(path);
        ++plan.missing;
      } else if (marker.value() != indexed_it->second) {
        plan.needs_work.push_back(path);
      } else {
        ++plan.stat_skipped;
      }
      continue;
    }
    ++plan.stat_skipped;
  }
  plan.stale_paths.assign(stale.begin(), stale.end());
  return plan;
}

// ---- The service ----

CrystalIndexState::Guard CrystalIndexState::lock() { return mutex_.lock_ignoring_poison(); }

// Leaves the decision about a poisoned lock to the caller, whereas lock() goes ahead regardless.
common::Result<CrystalIndexState::Guard, common::Poisoned> CrystalIndexState::lock_unless_poisoned() {
  return mutex_.lock();
}

CrystalIndexState::Guard CrystalIndexState::lock_recovering() {
  return mutex_.lock_recovering("CrystalIndexStore");
}

// Returns null until a store is installed. The pointer is borrowed and may be used only while the
// guard is held, because install_locked can replace the store.
CrystalIndexStore* CrystalIndexState::store_locked(const Guard&) { return store_.get(); }

void CrystalIndexState::install_locked(const Guard&, std::unique_ptr<CrystalIndexStore> store) {
  // Assigning destroys the store that was installed before, so pointers to it from store_locked
  // end here.
  store_ = std::move(store);
}

// Reduces the state of the index to one of a few fixed words, so neither paths nor error texts
// reach the settings view. A poisoned lock gives "unavailable" and a service without a store
// "not-open", both without touching a database.
std::string_view CrystalIndexState::settings_redacted_status() {
  auto guard = mutex_.lock();
  if (!guard.ok()) return "unavailable";
  if (!store_) return "not-open";
  auto health = store_->health();
  if (health.ok()) return "ready";
  // Works on a lower-case copy, so "Permission denied" is matched as well. Only ASCII letters are
  // changed, which is enough for the two words looked for.
  std::string lowered = health.error();
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The order decides if both words occur: permission wins over missing. An error with neither
  // word is reported as "corrupt".
  if (lowered.find("permission") != std::string::npos) return "permission-denied";
  if (lowered.find("missing") != std::string::npos) return "missing";
  return "corrupt";
}

// ---- Commands that open or change the index ----

common::Result<CrystalIndexHealth, std::string> crystal_index_open_vault(const command::AppHandle& app,
                                                                         CrystalIndexState& state,
                                                                         const std::string& vault_path) {
  // The opening sequence is shared between index types; this call supplies the store, the health
  // record and the kind of local index it works with.
  return indexes_internal::open_and_install<CrystalIndexStore, CrystalIndexHealth>(
      app, state, vault_path, vault_storage::LocalIndexKind::crystal_index);
}

common::Result<CrystalBuildReport, std::string> crystal_index_build(CrystalIndexState& state) {
  // Kept until the build returns, which protects the store from being replaced meanwhile. The
  // store takes its own lock inside this one, so code that needs both must keep that order.
  const auto guard = state.lock();
  CrystalIndexStore* store = state.store_locked(guard);
  // The build has an error text of its own for an unopened index; the other commands here answer
  // with not_opened.
  if (store == nullptr) return common::err(std::string(build_not_opened));
  return store->build_index();
}

common::Result<bool, std::string> crystal_index_upsert(CrystalIndexState& state, const std::string& file_path) {
  const auto guard = state.lock();
  CrystalIndexStore* store = state.store_locked(guard);
  if (store == nullptr) return common::err(std::string(not_opened));
  // The path goes through as given; turning it into a key is the task of the store.
  return store->upsert_path(file_path);
}

common::Result<void, std::string> crystal_index_remove(CrystalIndexState& state, const std::string& file_path) {
  const auto guard = state.lock();
  CrystalIndexStore* store = state.store_locked(guard);
  if (store == nullptr) return common::err(std::string(not_opened));
  return store->remove(file_path);
}

common::Result<CrystalScanPlan, std::string> crystal_index_plan_scan(CrystalIndexState& state,
                                                                     const std::vector<std::string>& file_paths,
                                                                     std::optional<bool> verify_indexed) {
  const auto guard = state.lock();
  CrystalIndexStore* store = state.store_locked(guard);
  if (store == nullptr) return common::err(std::string(not_opened));
  // Without a choice from the caller the cheaper plan is made, which trusts size and modification
  // time and hashes nothing.
  return store->plan_changed_with_content_verify(file_paths, verify_indexed.value_or(false));
}

common::Result<CrystalIndexHealth, std::string> crystal_index_health(CrystalIndexState& state) {
  const auto guard = state.lock();
  CrystalIndexStore* store = state.store_locked(guard);
  if (store == nullptr) return common::err(std::string(not_opened));
  // The service lock is still held here, so no other command that takes it can change the rows
  // between the separate reads that make up the health record.
  return store->health();
}

}  // namespace crystal_index
