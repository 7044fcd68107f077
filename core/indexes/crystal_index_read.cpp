// The read side of the crystal index: the queries (filters, terms, adjacency, origin, source
// asset, single lookup), the statistics and domain summary over the rows outside private
// folders, and the six query commands. It stands apart from crystal_index.cpp, which changes the
// index, because nothing here writes: every function is a read under the connection lock.
//
// SQL texts are built only from fixed fragments and one "?" per value; every value the caller
// gives is bound, never pasted.
#include "common/json.hpp"
#include "indexes/crystal_index.hpp"
#include "indexes/crystal_index_internal.hpp"
#include "indexes/utf8_internal.hpp"
#include "vault/sanctum.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <variant>

namespace crystal_index_internal {

using common::sqlite::ColumnType;

namespace {

// Indexed by the column numbers `row_to_entry` reads, so this array has to stay in step with
// `entry_columns` and `entry_columns_aliased`. Adding or moving a column in one place alone would
// make error messages name the wrong column, or fill the wrong field.
constexpr const char* column_names[] = {"file_path",     "revision_marker", "crystal_type",        "status",
                                        "confidence",    "domain_json",     "connections_json",    "title",
                                        "created_at",    "updated_at",      "lineage_source",      "original_file",
                                        "origin_source", "quor_id",         "lineage_parents_json"};

// The switch has no default label, so a compiler with enum warnings on can point out an enumerator
// added later. The return after it covers a value outside the listed ones.
std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::integer: return "Integer";
    case ColumnType::real: return "Real";
    case ColumnType::text: return "Text";
    case ColumnType::blob: return "Blob";
    case ColumnType::null: return "Null";
  }
  return "Unknown";
}

// `column` must be 0 to 14, since it indexes `column_names` unchecked. For a text value in column
// 4 the result is "Invalid column type Text at index: 4, name: confidence".
std::string wrong_type(int column, ColumnType type) {
  return "Invalid column type " + std::string(type_name(type)) + " at index: " + std::to_string(column) +
         ", name: " + column_names[column];
}

}  // namespace

// Works on the row the statement currently stands on, so the caller must have just received a row
// from `step`. It reads by position, which means the SELECT has to list one of the two entry
// column constants first. The mapping is strict about the storage type of columns 0 to 13 but
// lenient about the JSON inside the list columns.
common::Result<crystal_index::CrystalIndexEntry, std::string> row_to_entry(
    const common::sqlite::Statement& row, const crystal_index::CrystalIndexStore& store) {
  crystal_index::CrystalIndexEntry entry;
  // Slots carry the same numbers as the columns, so slot 4 stays empty: column 4 is the numeric
  // confidence and is read separately below.
  std::string texts[13];
  for (int column : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}) {
    // The type is tested before the text is fetched because SQLite converts other types to text on
    // request. Without the test a number or a NULL would slip through as a plausible string.
    const ColumnType type = row.column_type(column);
    if (type != ColumnType::text) return common::err(wrong_type(column, type));
    texts[column] = row.column_text(column);
  }
  const ColumnType confidence_type = row.column_type(4);
  // An integer is accepted beside a real because SQLite can hand back a whole number such as 1
  // with integer storage, depending on the column's declared affinity. `column_double` converts
  // either one.
  if (confidence_type != ColumnType::real && confidence_type != ColumnType::integer) {
    return common::err(wrong_type(4, confidence_type));
  }
  // The table holds paths in the store's key form; `abs_of` turns them back, so that entries carry
  // the path form which the private-folder checks further down are given.
  entry.file_path = store.abs_of(texts[0]);
  entry.revision_marker = std::move(texts[1]);
  entry.crystal_type = std::move(texts[2]);
  entry.status = std::move(texts[3]);
  entry.confidence = static_cast<float>(row.column_double(4));
  // Text that is not a JSON array of strings yields an empty list instead of failing the row, so
  // one bad list does not hide the crystal from queries. The same holds for the connections and
  // the lineage parents.
  entry.domain = parse_string_list(texts[5]).value_or(std::vector<std::string>());
  entry.connections = parse_string_list(texts[6]).value_or(std::vector<std::string>());
  entry.title = std::move(texts[7]);
  entry.created_at = std::move(texts[8]);
  entry.updated_at = std::move(texts[9]);
  entry.lineage_source = std::move(texts[10]);
  entry.original_file = std::move(texts[11]);
  entry.origin_source = std::move(texts[12]);
  // NULL is a legal value here and leaves `quor_id` as the entry was constructed. Text fills it,
  // and any other type fails the row like the required columns do.
  const ColumnType id_type = row.column_type(13);
  if (id_type == ColumnType::text) {
    entry.quor_id = row.column_text(13);
  } else if (id_type != ColumnType::null) {
    return common::err(wrong_type(13, id_type));
  }
  // The last column is the most tolerant one: NULL or a non-text value leaves `lineage_parents`
  // untouched and raises no error.
  if (row.column_type(14) == ColumnType::text) {
    entry.lineage_parents = parse_string_list(row.column_text(14)).value_or(std::vector<std::string>());
  }
  return entry;
}

// All or nothing: `["a","b"]` gives two items and `[]` an empty list, while `["a",1]` gives none
// instead of a partial list. Callers can thus tell an empty list from unusable text, though those
// in this file fold both into an empty vector.
std::optional<std::vector<std::string>> parse_string_list(std::string_view json_text) {
  auto parsed = common::json::parse(json_text);
  if (!parsed.ok() || !parsed.value().is_array()) return std::nullopt;
  std::vector<std::string> items;
  for (const auto& item : parsed.value()) {
    if (!item.is_string()) return std::nullopt;
    items.push_back(item.get<std::string>());
  }
  return items;
}

// Trailing slashes are removed first, so "notes/a.b.md/" is read as "a.b.md" and yields "a.b". The
// loop leaves at least one character, so "/" survives it, then has an empty name after its slash
// and yields none.
std::optional<std::string> file_stem(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "." and ".." are directory references, not names. Without this test ".." would be cut at its
  // second dot and come out as the stem ".".
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A dot in first position marks a hidden file, not an extension: ".profile" is returned whole,
  // where cutting at the dot would leave an empty stem.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace crystal_index_internal

namespace crystal_index {

using common::sqlite::StepResult;
using crystal_index_internal::row_to_entry;

namespace {

using OwnedBind = std::variant<std::string, std::int64_t, double>;

// Error prefixes for the three stages of running a statement. `row` serves both a failed step and
// a row that does not map. The members are views, so they should point at string literals or other
// text that outlives the call.
struct Messages {
  std::string_view prepare;
  std::string_view bind;
  std::string_view row;
};

// SQLite numbers parameters from 1, so element 0 of `binds` goes to parameter 1 and so on. The
// order of the vector is therefore the contract: it must match the order in which the placeholders
// appear in the SQL. Stops at the first value that fails to bind.
common::Result<void, std::string> bind_all(common::sqlite::Statement& stmt, const std::vector<OwnedBind>& binds) {
  int index = 1;
  for (const OwnedBind& bind : binds) {
    common::Result<void, std::string> bound;
    if (const auto* text = std::get_if<std::string>(&bind)) {
      bound = stmt.bind_text(index, *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&bind)) {
      bound = stmt.bind_int64(index, *integer);
    } else {
      bound = stmt.bind_double(index, std::get<double>(bind));
    }
    if (!bound.ok()) return bound;
    ++index;
  }
  return {};
}

// The SQL of a filter query and its values in binding order; paging is left out when the caller
// pages itself.
struct FilterStatement {
  // Every piece of code that adds a "?" here adds its value to `binds` in the same step; keeping
  // the two together is what keeps the positions aligned when optional filters are absent.
  std::string sql;
  std::vector<OwnedBind> binds;
};

// Three values for `ci.status` append " AND ci.status IN (?,?,?)" and three binds. An absent list
// and an empty one both mean no restriction; an empty list must not reach the SQL, because `IN ()`
// would match no row. `column` is pasted into the text, so it has to be a fixed name from the
// code.
void append_in_filter(FilterStatement& out, std::string_view column,
                      const std::optional<std::vector<std::string>>& values) {
  if (!values || values->empty()) return;
  out.sql += " AND ";
  out.sql += column;
  out.sql += " IN (";
  for (std::size_t value_idx = 0; value_idx < values->size(); ++value_idx) {
    out.sql += value_idx == 0 ? "?" : ",?";
    out.binds.emplace_back((*values)[value_idx]);
  }
  out.sql += ")";
}

// Builds the text and the binds side by side, one optional filter after another. The base ends in
// `WHERE 1=1` so that each filter can start with " AND " without knowing whether it is the first.
// With no filters set, the result selects the whole table in the chosen order.
common::Result<FilterStatement, std::string> filter_statement(const CrystalQuery& q, bool paged) {
  FilterStatement out;
  out.sql =
      "SELECT " + std::string(crystal_index_internal::entry_columns_aliased) + " FROM crystal_index ci WHERE 1=1";
  append_in_filter(out, "ci.status", q.status);
  append_in_filter(out, "ci.crystal_type", q.crystal_type);
  // EXISTS is used in place of a join so that a crystal listed under two of the requested domains
  // still comes back once. A crystal qualifies when it has at least one of the domains; it need
  // not have them all.
  if (q.domain && !q.domain->empty()) {
    out.sql +=
        " AND EXISTS (SELECT 1 FROM crystal_domain cd WHERE cd.file_path = ci.file_path AND "
        "cd.domain IN (";
    for (std::size_t value_idx = 0; value_idx < q.domain->size(); ++value_idx) {
      out.sql += value_idx == 0 ? "?" : ",?";
      out.binds.emplace_back((*q.domain)[value_idx]);
    }
    out.sql += "))";
  }
  // Both confidence bounds are inclusive and independent, so setting a minimum above the maximum
  // is not an error but selects nothing.
  if (q.confidence_min) {
    out.sql += " AND ci.confidence >= ?";
    out.binds.emplace_back(static_cast<double>(*q.confidence_min));
  }
  if (q.confidence_max) {
    out.sql += " AND ci.confidence <= ?";
    out.binds.emplace_back(static_cast<double>(*q.confidence_max));
  }
  // The bounds are compared with `created_at` as text, character by character. They select by time
  // as long as they are written in the same format as the stored values, and both ends are
  // inclusive.
  if (q.created_after) {
    out.sql += " AND ci.created_at >= ?";
    out.binds.emplace_back(*q.created_after);
  }
  if (q.created_before) {
    out.sql += " AND ci.created_at <= ?";
    out.binds.emplace_back(*q.created_before);
  }
  // The sort name is matched against fixed words and never copied into the SQL; an unknown one is
  // an error, not a silent fallback. Each ORDER BY ends in `file_path`, so rows that tie on the
  // leading keys keep a fixed order and successive pages over an unchanged table fit together.
  const std::string sort = q.sort.value_or("created_desc");
  if (sort == "created_desc") {
    out.sql += " ORDER BY ci.created_at DESC, ci.file_path ASC";
  } else if (sort == "conf_desc") {
    out.sql += " ORDER BY ci.confidence DESC, ci.created_at DESC, ci.file_path ASC";
  } else if (sort == "title_asc") {
    out.sql += " ORDER BY ci.title COLLATE NOCASE ASC, ci.file_path ASC";
  } else {
    return common::err("unsupported crystal query sort: " + sort);
  }
  if (paged) {
    out.sql += " LIMIT ? OFFSET ?";
    // No limit means 500, and a larger request is capped: 9000 becomes 5000, while 20 stays 20. A
    // limit of 0 passes through and selects nothing. `query_by_filters_public` repeats these
    // numbers for its own paging, so both places must change together.
    out.binds.emplace_back(static_cast<std::int64_t>(q.limit ? std::min<std::uint32_t>(*q.limit, 5000) : 500));
    out.binds.emplace_back(static_cast<std::int64_t>(q.offset.value_or(0)));
  }
  return out;
}

constexpr Messages filter_messages{
    "prepare crystal query failed: ", "query crystals failed: ", "read crystal query row failed: "};

// Makes a "contains" pattern in which the term's own wildcards are plain characters: `50%_a`
// becomes `%50\%\_a%`. The backslash has an effect only where the SQL says `ESCAPE '\'`, so every
// LIKE fed from here needs that clause.
std::string literal_like_pattern(std::string_view term) {
  std::string pattern = "%";
  for (char c : term) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// Runs a prepared entry statement to its end, mapping every row (the first failing row ends it).
common::Result<std::vector<CrystalIndexEntry>, std::string> collect_entries(common::sqlite::Database& db,
                                                                            const CrystalIndexStore& store,
                                                                            const std::string& sql,
                                                                            const std::vector<OwnedBind>& binds,
                                                                            const Messages& messages) {
  // The connection lock must already be held by the caller for the whole run. The statement is
  // local to this function, so it is finalized before the caller's guard is released.
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return common::err(std::string(messages.prepare) + stmt.error());
  if (auto bound = bind_all(stmt.value(), binds); !bound.ok()) {
    return common::err(std::string(messages.bind) + bound.error());
  }
  std::vector<CrystalIndexEntry> entries;
  while (true) {
    auto step = stmt.value().step();
    if (!step.ok()) return common::err(std::string(messages.row) + step.error());
    if (step.value() == StepResult::done) break;
    auto entry = row_to_entry(stmt.value(), store);
    // Entries gathered so far are discarded on a failure, so the caller gets either the complete
    // result or an error, not a shortened list that looks complete.
    if (!entry.ok()) return common::err(std::string(messages.row) + entry.error());
    entries.push_back(std::move(entry).value());
  }
  return entries;
}

}  // namespace

// Paging is done by the database here, and private rows are included in both the result and the
// page count. Commands that must hide private folders go through `query_by_filters_public`
// instead.
common::Result<std::vector<CrystalIndexEntry>, std::string> CrystalIndexStore::query_by_filters(
    const CrystalQuery& query) {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  auto statement = filter_statement(query, true);
  if (!statement.ok()) return common::err(std::move(statement).error());
  return collect_entries(db_, *this, statement.value().sql, statement.value().binds, filter_messages);
}

common::Result<std::vector<CrystalIndexEntry>, std::string> CrystalIndexStore::query_by_filters_public(
    const CrystalQuery& query, const sanctum::SanctumPathFilter& filter) {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  // Built without LIMIT and OFFSET: the database knows nothing of private folders and would count
  // hidden rows, giving short pages and shifted offsets.
  auto statement = filter_statement(query, false);
  if (!statement.ok()) return common::err(std::move(statement).error());
  const std::size_t limit = query.limit ? std::min<std::uint32_t>(*query.limit, 5000) : 500;
  const std::size_t offset = query.offset.value_or(0);
  std::vector<CrystalIndexEntry> entries;
  // This comes after the statement is built, so an unsupported sort is reported even when the
  // limit is 0.
  if (limit == 0) return entries;

  auto stmt = db_.prepare(statement.value().sql);
  if (!stmt.ok()) return common::err(std::string(filter_messages.prepare) + stmt.error());
  if (auto bound = bind_all(stmt.value(), statement.value().binds); !bound.ok()) {
    return common::err(std::string(filter_messages.bind) + bound.error());
  }
  // Private rows are dropped as they stream by, so the page is counted in visible rows and the
  // reading stops as soon as it is full.
  std::size_t visible = 0;
  // Traced with limit 2 and offset 1 over rows A, P, B, C, D, where P is private: A is visible but
  // uses up the offset, P is dropped uncounted, B and C fill the page, and D is never read.
  while (entries.size() < limit) {
    auto step = stmt.value().step();
    if (!step.ok()) return common::err(std::string(filter_messages.row) + step.error());
    if (step.value() == StepResult::done) break;
    auto entry = row_to_entry(stmt.value(), *this);
    if (!entry.ok()) return common::err(std::string(filter_messages.row) + entry.error());
    if (sanctum::is_sanctum_hit_path(entry.value().file_path, filter)) continue;
    // The counter is compared before it grows, so with an offset of 2 the visible rows numbered 0
    // and 1 are skipped and number 2 is the first one kept. The privacy test must stay above this
    // line, or hidden rows would use up the offset.
    if (visible++ < offset) continue;
    entries.push_back(std::move(entry).value());
  }
  return entries;
}

// Finds crystals for which at least one term occurs in the title, the basename or a domain, and
// puts title and basename hits ahead of those found by domain alone. Private rows are not filtered
// out here. The SQL is assembled before the lock is taken, which keeps the time under the lock to
// the query itself.
common::Result<std::vector<CrystalIndexEntry>, std::string> CrystalIndexStore::query_by_terms(
    const std::vector<std::string>& terms, std::size_t limit) {
  std::vector<std::string> kept;
  for (const auto& term : terms) {
    // An empty term would turn into the pattern "%%", which matches any text, so one blank among
    // the terms would select the whole index.
    if (!term.empty()) kept.push_back(term);
  }
  if (limit == 0 || kept.empty()) return std::vector<CrystalIndexEntry>();
  // The cap of 100 works together with the ordering: when more rows match than fit, those matched
  // by domain alone are the first to be cut.
  const std::size_t effective_limit = std::min<std::size_t>(limit, 100);

  std::string sql =
      "SELECT " + std::string(crystal_index_internal::entry_columns_aliased) + " FROM crystal_index ci WHERE (";
  std::vector<OwnedBind> binds;
  // Each term adds three placeholders here, for title, basename and domain, and the same pattern
  // is bound three times. With two terms the binds are six for this part, four for the ordering
  // below and one for the limit, eleven in all.
  for (std::size_t term_idx = 0; term_idx < kept.size(); ++term_idx) {
    if (term_idx > 0) sql += " OR ";
    sql +=
        "(ci.title COLLATE NOCASE LIKE ? ESCAPE '\\' OR ci.basename COLLATE NOCASE LIKE ? ESCAPE "
        "'\\' OR EXISTS (SELECT 1 FROM crystal_domain cd WHERE cd.file_path = ci.file_path AND "
        "cd.domain COLLATE NOCASE LIKE ? ESCAPE '\\'))";
    const std::string pattern = literal_like_pattern(kept[term_idx]);
    for (int copy = 0; copy < 3; ++copy) binds.emplace_back(pattern);
  }
  // The ordering repeats the title and basename tests without the domain one: a row that passes
  // gets 0, the rest get 1, and `file_path` orders within each group. Its binds must be appended
  // after all those of the WHERE clause, since placeholders are numbered by their place in the
  // text.
  sql += ") ORDER BY CASE WHEN (";
  for (std::size_t term_idx = 0; term_idx < kept.size(); ++term_idx) {
    if (term_idx > 0) sql += " OR ";
    sql +=
        "(ci.title COLLATE NOCASE LIKE ? ESCAPE '\\' OR ci.basename COLLATE NOCASE LIKE ? ESCAPE "
        "'\\')";
    const std::string pattern = literal_like_pattern(kept[term_idx]);
    for (int copy = 0; copy < 2; ++copy) binds.emplace_back(pattern);
  }
  sql += ") THEN 0 ELSE 1 END, ci.file_path ASC LIMIT ?";
  binds.emplace_back(static_cast<std::int64_t>(effective_limit));

  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  return collect_entries(db_, *this, sql, binds,
                         Messages{"prepare crystal term query failed: ", "query crystal terms failed: ",
                                  "read crystal term query row failed: "});
}

// Works in three steps under one lock: read the connection tokens of `path`, look each token up as
// a basename for the forward side, then find the crystals whose edges name this basename for the
// reverse side. Private neighbours are still present in the result; `crystal_index_adjacency`
// removes them.
common::Result<CrystalAdjacency, std::string> CrystalIndexStore::query_adjacency(std::string_view path) {
  CrystalAdjacency adjacency;
  adjacency.file_path = std::string(path);
  // The stem is taken from the path text, not from the index, so it is available even for a path
  // that has no row. A path without a name gives an empty basename, which switches the reverse
  // lookup off.
  adjacency.basename = crystal_index_internal::file_stem(path).value_or("");
  // A name that is not valid UTF-8 is treated as no name at all: it is neither returned nor used
  // for the reverse lookup. The forward side does not depend on it and still runs.
  if (!indexes_internal::is_valid_utf8(adjacency.basename)) adjacency.basename.clear();
  const std::string key = key_of(path);

  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());

  std::vector<std::string> tokens;
  {
    auto stmt = db_.prepare("SELECT connections_json FROM crystal_index WHERE file_path = ?1");
    if (!stmt.ok()) return common::err("read adjacency connections failed: " + stmt.error());
    if (auto b = stmt.value().bind_text(1, key); !b.ok()) {
      return common::err("read adjacency connections failed: " + b.error());
    }
    auto step = stmt.value().step();
    if (!step.ok()) return common::err("read adjacency connections failed: " + step.error());
    // A path without a row, or with connections that are not text, simply leaves `tokens` empty.
    // That is not an error, and the reverse lookup can still find crystals that point at the path.
    if (step.value() == StepResult::row && stmt.value().column_type(0) == common::sqlite::ColumnType::text) {
      tokens = crystal_index_internal::parse_string_list(stmt.value().column_text(0))
                   .value_or(std::vector<std::string>());
    }
  }

  {
    // Prepared once and reused for every token. The second condition keeps a crystal from being
    // its own neighbour when one of its connections names its own basename.
    auto stmt = db_.prepare(
        "SELECT file_path, title FROM crystal_index WHERE basename = ?1 AND file_path != ?2 "
        "ORDER BY file_path ASC");
    if (!stmt.ok()) return common::err("prepare adjacency forward failed: " + stmt.error());
    for (const std::string& token : tokens) {
      if (token.empty()) continue;
      // SQLite refuses to bind on a statement that has been stepped and not reset, so the reset
      // has to come before the binds. On the first token there is nothing to undo and it has no
      // effect.
      if (auto reset = stmt.value().reset(); !reset.ok()) {
        return common::err("query adjacency forward failed: " + reset.error());
      }
      if (auto b = stmt.value().bind_text(1, token); !b.ok()) {
        return common::err("query adjacency forward failed: " + b.error());
      }
      if (auto b = stmt.value().bind_text(2, key); !b.ok()) {
        return common::err("query adjacency forward failed: " + b.error());
      }
      bool resolved = false;
      // Basenames need not be unique, so one token can yield several neighbours, ordered by path.
      // A token listed twice in the connections is looked up twice and its neighbours appear
      // twice.
      while (true) {
        auto step = stmt.value().step();
        if (!step.ok()) return common::err("read adjacency forward row failed: " + step.error());
        if (step.value() == StepResult::done) break;
        resolved = true;
        adjacency.forward.push_back(
            AdjacencyNeighbor{token, abs_of(stmt.value().column_text(0)), stmt.value().column_text(1)});
      }
      // A token that matches no other crystal is kept with neither path nor title, so callers can
      // show a dangling connection. A token naming just the crystal itself ends up here too,
      // because the query excludes its own row.
      if (!resolved) adjacency.forward.push_back(AdjacencyNeighbor{token, std::nullopt, std::nullopt});
    }
  }

  if (!adjacency.basename.empty()) {
    // The join drops edges whose source has no row in the index and supplies the title of those
    // that have one. `e.src_path != ?2` leaves out the crystal's edge to itself, as on the forward
    // side.
    auto stmt = db_.prepare(
        "SELECT ci.file_path, ci.title FROM crystal_edge e JOIN crystal_index ci ON ci.file_path = "
        "e.src_path WHERE e.dst_token = ?1 AND e.src_path != ?2 ORDER BY ci.file_path ASC");
    if (!stmt.ok()) return common::err("prepare adjacency reverse failed: " + stmt.error());
    if (auto b = stmt.value().bind_text(1, adjacency.basename); !b.ok()) {
      return common::err("query adjacency reverse failed: " + b.error());
    }
    if (auto b = stmt.value().bind_text(2, key); !b.ok()) {
      return common::err("query adjacency reverse failed: " + b.error());
    }
    while (true) {
      auto step = stmt.value().step();
      if (!step.ok()) return common::err("read adjacency reverse row failed: " + step.error());
      if (step.value() == StepResult::done) break;
      // On this side the token is the crystal's own basename for each neighbour, because that is
      // the text by which the others refer to it.
      adjacency.reverse.push_back(
          AdjacencyNeighbor{adjacency.basename, abs_of(stmt.value().column_text(0)), stmt.value().column_text(1)});
    }
  }
  return adjacency;
}

common::Result<std::vector<CrystalIndexEntry>, std::string> CrystalIndexStore::query_by_origin(
    std::string_view origin) {
  // Answered without touching the database. An empty origin would otherwise match any crystal
  // whose `origin_source` is stored as empty text, as if they all shared one origin.
  if (origin.empty()) return std::vector<CrystalIndexEntry>();
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  // The match is exact text equality, with no path normalization here, so the caller has to pass
  // the origin in the form in which it is stored. Private rows are still included.
  return collect_entries(db_, *this,
                         "SELECT " + std::string(crystal_index_internal::entry_columns_aliased) +
                             " FROM crystal_index ci WHERE ci.origin_source = ?1 ORDER BY ci.file_path ASC",
                         {std::string(origin)},
                         Messages{"prepare origin_source query failed: ", "query origin_source failed: ",
                                  "read origin_source query row failed: "});
}

common::Result<std::vector<CrystalIndexEntry>, std::string> CrystalIndexStore::query_by_original_file(
    std::string_view asset) {
  // Guards against the same false match as in `query_by_origin`: an empty asset would select
  // crystals whose `original_file` is empty text.
  if (asset.empty()) return std::vector<CrystalIndexEntry>();
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  return collect_entries(db_, *this,
                         "SELECT " + std::string(crystal_index_internal::entry_columns_aliased) +
                             " FROM crystal_index ci WHERE ci.original_file = ?1 ORDER BY ci.file_path ASC",
                         {std::string(asset)},
                         Messages{"prepare original_file query failed: ", "query original_file failed: ",
                                  "read original_file query row failed: "});
}

// Takes the lock and hands over to `get_locked`. Code that already holds a guard should call
// `get_locked` directly instead of locking a second time.
common::Result<std::optional<CrystalIndexEntry>, std::string> CrystalIndexStore::get(std::string_view path) {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  return get_locked(guard.value(), path);
}

common::Result<std::optional<CrystalIndexEntry>, std::string> CrystalIndexStore::get_locked(
    const Guard&, std::string_view path) {
  // The unnamed Guard parameter is not used; requiring it makes the caller show that the
  // connection is locked. The path goes through `key_of` because `file_path` is stored in key
  // form, and comparing the raw path could miss the row.
  auto entries = collect_entries(
      db_, *this,
      "SELECT " + std::string(crystal_index_internal::entry_columns) + " FROM crystal_index WHERE file_path = ?1",
      {key_of(path)}, Messages{"get failed: ", "get failed: ", "get failed: "});
  if (!entries.ok()) return common::err(std::move(entries).error());
  // A path that is not indexed is a success holding an empty optional, which keeps "not there"
  // apart from "could not be read".
  if (entries.value().empty()) return std::optional<CrystalIndexEntry>();
  return std::optional<CrystalIndexEntry>(std::move(entries.value().front()));
}

std::vector<common::Result<std::optional<CrystalIndexEntry>, std::string>> CrystalIndexStore::get_each(
    const std::vector<std::string>& paths) {
  using Found = common::Result<std::optional<CrystalIndexEntry>, std::string>;
  // Holds one result per path in the order of `paths`, so `found[i]` answers `paths[i]`,
  // duplicates included. A failure stays with its own path and does not stop the others.
  std::vector<Found> found;
  found.reserve(paths.size());
  auto guard = lock_connection();
  // One lock and one prepared statement serve the whole batch. When the lock fails, `prepare` is
  // not called and its error is copied merely to give `stmt` a value. The guard is declared first,
  // so it is destroyed last and the statement is gone before the lock is released.
  auto stmt = guard.ok() ? db_.prepare("SELECT " + std::string(crystal_index_internal::entry_columns) +
                                       " FROM crystal_index WHERE file_path = ?1")
                         : common::Result<common::sqlite::Statement, std::string>(common::err(guard.error()));
  for (const std::string& path : paths) {
    // Tested before `stmt`, so a lock failure is passed on without the "get failed: " prefix, just
    // as `get` reports it.
    if (!guard.ok()) {
      found.push_back(common::err(guard.error()));
      continue;
    }
    if (!stmt.ok()) {
      found.push_back(common::err("get failed: " + stmt.error()));
      continue;
    }
    // The lookup sits in a lambda so that its early returns leave just the lambda and control
    // still reaches the reset that follows. Skipping that reset would make the next path's bind
    // fail. The reset's own result is ignored, since SQLite repeats there the error of the last
    // step, which is already recorded for this path.
    found.push_back([&]() -> Found {
      if (auto bound = stmt.value().bind_text(1, key_of(path)); !bound.ok()) {
        return common::err("get failed: " + bound.error());
      }
      // The first row is the entry, as `get` takes the first of what it collects; a row that
      // fails to map fails the path the same way.
      auto step = stmt.value().step();
      if (!step.ok()) return common::err("get failed: " + step.error());
      if (step.value() == StepResult::done) return std::optional<CrystalIndexEntry>();
      auto entry = row_to_entry(stmt.value(), *this);
      if (!entry.ok()) return common::err("get failed: " + entry.error());
      return std::optional<CrystalIndexEntry>(std::move(entry).value());
    }());
    (void)stmt.value().reset();
  }
  return found;
}

// ---- Summaries ----

common::Result<CrystalIndexStats, std::string> CrystalIndexStore::stats_filtered(
    std::string_view today_prefix, const sanctum::SanctumPathFilter& filter) {
  // Both scans below run under this one guard, so no other holder of the connection lock can
  // change the tables between counting crystals and counting domains.
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  CrystalIndexStats stats;
  {
    auto stmt = db_.prepare("SELECT file_path, created_at FROM crystal_index");
    if (!stmt.ok()) return common::err("prepare stats(filtered) index failed: " + stmt.error());
    while (true) {
      auto step = stmt.value().step();
      if (!step.ok()) return common::err("read stats(filtered) index row failed: " + step.error());
      if (step.value() == StepResult::done) break;
      // Filtering happens here and not in SQL because the private-folder test works on absolute
      // paths, while the table holds keys. Hence a full scan in place of a COUNT.
      if (sanctum::is_sanctum_hit_path(abs_of(stmt.value().column_text(0)), filter)) continue;
      ++stats.total;
      const std::string created_at = stmt.value().column_text(1);
      // Counts a row when `created_at` starts with the prefix. Comparing from position 0 cannot
      // throw: a value shorter than the prefix is merely unequal. An empty prefix makes every
      // visible row count as today's.
      if (created_at.compare(0, today_prefix.size(), today_prefix) == 0) ++stats.today;
    }
  }
  // A set, because a domain shared by many crystals has many rows but counts once. Names are
  // compared byte for byte, so "Art" and "art" count as two.
  std::set<std::string> domains;
  {
    auto stmt = db_.prepare("SELECT file_path, domain FROM crystal_domain");
    if (!stmt.ok()) return common::err("prepare stats(filtered) domain failed: " + stmt.error());
    while (true) {
      auto step = stmt.value().step();
      if (!step.ok()) return common::err("read stats(filtered) domain row failed: " + step.error());
      if (step.value() == StepResult::done) break;
      // A domain found solely on private crystals must not show up even as a number, so the path
      // is tested before the name is inserted.
      if (sanctum::is_sanctum_hit_path(abs_of(stmt.value().column_text(0)), filter)) continue;
      domains.insert(stmt.value().column_text(1));
    }
  }
  stats.domains = static_cast<std::uint32_t>(domains.size());
  return stats;
}

common::Result<DomainSummary, std::string> CrystalIndexStore::domain_summary_filtered(
    const sanctum::SanctumPathFilter& filter) {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  // Counts the visible `crystal_domain` rows for each exact spelling. A domain whose rows are all
  // private gets no entry at all, not an entry of zero.
  std::map<std::string, std::uint32_t> counts;
  auto stmt = db_.prepare("SELECT file_path, domain FROM crystal_domain");
  if (!stmt.ok()) return common::err("prepare domain summary(filtered) failed: " + stmt.error());
  while (true) {
    auto step = stmt.value().step();
    if (!step.ok()) return common::err("read domain summary(filtered) row failed: " + step.error());
    if (step.value() == StepResult::done) break;
    if (sanctum::is_sanctum_hit_path(abs_of(stmt.value().column_text(0)), filter)) continue;
    ++counts[stmt.value().column_text(1)];
  }
  DomainSummary summary(counts.begin(), counts.end());
  // Changes the letters A to Z and no others. The bytes of multi-byte UTF-8 characters lie outside
  // that range and pass unchanged, and the result does not depend on the locale.
  const auto ascii_lower = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  // The map's byte order would put "Zen" before "art"; sorting by the lowered key gives "Art",
  // "art", "Zen". Spellings that differ in case alone have equal keys and fall back to the raw
  // text, so the order is the same on every call.
  std::stable_sort(summary.begin(), summary.end(), [&](const auto& a, const auto& b) {
    const std::string key_a = ascii_lower(a.first);
    const std::string key_b = ascii_lower(b.first);
    if (key_a != key_b) return key_a < key_b;
    return a.first < b.first;
  });
  return summary;
}

// ---- Private rows out ----

void retain_public_crystal_rows(std::vector<CrystalIndexEntry>& rows, const sanctum::SanctumPathFilter& filter) {
  // The callback tells the shared filter which path to judge. It returns a view into the entry, so
  // it makes no copy.
  sanctum::retain_public(rows, filter, [](const CrystalIndexEntry& entry) {
    return std::optional<std::string_view>(entry.file_path);
  });
}

void retain_public_adjacency(std::vector<AdjacencyNeighbor>& neighbors, const sanctum::SanctumPathFilter& filter) {
  // A neighbour from an unresolved token has no file path, so the callback passes an empty
  // optional in that case and must not dereference the missing value.
  sanctum::retain_public(neighbors, filter, [](const AdjacencyNeighbor& neighbor) {
    return neighbor.file_path ? std::optional<std::string_view>(*neighbor.file_path)
                              : std::optional<std::string_view>();
  });
}

// ---- The query commands ----

namespace {

// Steps 1 to 4 of every query command: the service lock for the whole command, the store, then
// the private-folder filter of the store's vault. The registry's read lock is taken inside the
// service lock by design (the registry holds it only to copy the roots and calls out nothing).
template <typename Run>
auto with_public_store(CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum, Run&& run)
    -> decltype(run(std::declval<CrystalIndexStore&>(), std::declval<const sanctum::SanctumPathFilter&>())) {
  const auto guard = state.lock();
  // The store belongs to `state`, so the pointer is to be used while `guard` is alive. `guard`
  // lives until this function returns, which covers the whole of `run`; results must therefore be
  // values, not references into the store.
  CrystalIndexStore* store = state.store_locked(guard);
  if (store == nullptr) return common::err(std::string(not_opened));
  auto filter = sanctum.filter_for_vault(store->vault_root());
  // A filter that cannot be built ends the command before a single row is read, so a failure there
  // cannot expose private rows.
  if (!filter.ok()) return common::err(std::move(filter).error());
  // `filter` is a local passed by reference, valid for the duration of the call. `run` decides the
  // return type, which has to be a Result with a string error so that the two early returns above
  // can convert to it.
  return run(*store, filter.value());
}

}  // namespace

common::Result<std::vector<CrystalIndexEntry>, std::string> crystal_index_query(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum, const CrystalQuery& q) {
  // Privacy is handled inside the store's query here, unlike in the origin and asset commands,
  // because filtering after paging would leave pages short.
  return with_public_store(state, sanctum, [&](CrystalIndexStore& store, const auto& filter) {
    return store.query_by_filters_public(q, filter);
  });
}

common::Result<CrystalIndexStats, std::string> crystal_index_stats(CrystalIndexState& state,
                                                                   const sanctum::CfpSanctumState& sanctum,
                                                                   const std::string& today_iso_prefix) {
  // `today_iso_prefix` comes from the caller, so this code reads no clock and what counts as
  // today, time zone included, is the caller's decision.
  return with_public_store(state, sanctum, [&](CrystalIndexStore& store, const auto& filter) {
    return store.stats_filtered(today_iso_prefix, filter);
  });
}

common::Result<DomainSummary, std::string> crystal_index_domain_summary(CrystalIndexState& state,
                                                                        const sanctum::CfpSanctumState& sanctum) {
  return with_public_store(state, sanctum, [&](CrystalIndexStore& store, const auto& filter) {
    return store.domain_summary_filtered(filter);
  });
}

common::Result<CrystalAdjacency, std::string> crystal_index_adjacency(CrystalIndexState& state,
                                                                      const sanctum::CfpSanctumState& sanctum,
                                                                      const std::string& file_path) {
  // The lambda spells out its return type because it returns in more than one place. Both
  // neighbour lists are filtered after the store has built them; there is no paging on them that a
  // later removal could disturb.
  return with_public_store(
      state, sanctum,
      [&](CrystalIndexStore& store, const auto& filter) -> common::Result<CrystalAdjacency, std::string> {
        auto adjacency = store.query_adjacency(file_path);
        if (!adjacency.ok()) return adjacency;
        retain_public_adjacency(adjacency.value().forward, filter);
        retain_public_adjacency(adjacency.value().reverse, filter);
        return adjacency;
      });
}

common::Result<std::vector<CrystalIndexEntry>, std::string> crystal_index_by_origin(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum, const std::string& origin_path) {
  return with_public_store(state, sanctum,
                           [&](CrystalIndexStore& store,
                               const auto& filter) -> common::Result<std::vector<CrystalIndexEntry>, std::string> {
                             auto rows = store.query_by_origin(origin_path);
                             // Rows are filtered just when the query succeeded, since a failed
                             // result holds no rows to touch; the error is then returned as it is.
                             if (rows.ok()) retain_public_crystal_rows(rows.value(), filter);
                             return rows;
                           });
}

common::Result<std::vector<std::vector<CrystalIndexEntry>>, std::string> crystal_index_by_origins(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum,
    const std::vector<std::string>& origin_paths) {
  using Answer = std::vector<std::vector<CrystalIndexEntry>>;
  // Checked before any lock is taken, so an oversized batch costs nothing and does not hold up
  // other commands. Exactly `max_origin_batch` origins are still accepted.
  if (origin_paths.size() > max_origin_batch) {
    return common::err("at most " + std::to_string(max_origin_batch) + " origins per lookup");
  }
  return with_public_store(
      state, sanctum, [&](CrystalIndexStore& store, const auto& filter) -> common::Result<Answer, std::string> {
        // `answers[i]` belongs to `origin_paths[i]`. An origin that is empty, unknown or has
        // nothing but private crystals still gets its own empty list, so the positions stay
        // aligned.
        Answer answers;
        answers.reserve(origin_paths.size());
        for (const std::string& origin : origin_paths) {
          auto rows = store.query_by_origin(origin);
          // Unlike `get_each`, one failing origin fails the whole batch and drops the lists
          // already gathered. The service lock is held across the loop, while the connection lock
          // is taken anew for each origin.
          if (!rows.ok()) return common::err(std::move(rows).error());
          retain_public_crystal_rows(rows.value(), filter);
          answers.push_back(std::move(rows).value());
        }
        return answers;
      });
}

common::Result<std::vector<CrystalIndexEntry>, std::string> crystal_index_by_original_file(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum, const std::string& asset_path) {
  return with_public_store(state, sanctum,
                           [&](CrystalIndexStore& store,
                               const auto& filter) -> common::Result<std::vector<CrystalIndexEntry>, std::string> {
                             // Same shape as `crystal_index_by_origin`, but matched on the source
                             // asset. The store method returns private rows as well, so the
                             // filtering step below must stay in place.
                             auto rows = store.query_by_original_file(asset_path);
                             if (rows.ok()) retain_public_crystal_rows(rows.value(), filter);
                             return rows;
                           });
}

}  // namespace crystal_index
