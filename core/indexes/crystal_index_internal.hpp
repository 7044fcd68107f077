// Helpers shared by the write side (crystal_index.cpp) and the read side
// (crystal_index_read.cpp) of the crystal index; not for use outside core/indexes.
#pragma once

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "indexes/crystal_index.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crystal_index_internal {

// The fifteen entry columns, in `row_to_entry` order, with and without the statement alias.
inline constexpr std::string_view entry_columns_aliased =
    "ci.file_path, ci.revision_marker, ci.crystal_type, ci.status, ci.confidence, ci.domain_json, "
    "ci.connections_json, ci.title, ci.created_at, ci.updated_at, ci.lineage_source, "
    "ci.original_file, ci.origin_source, ci.quor_id, ci.lineage_parents_json";
inline constexpr std::string_view entry_columns =
    "file_path, revision_marker, crystal_type, status, confidence, domain_json, "
    "connections_json, title, created_at, updated_at, lineage_source, original_file, "
    "origin_source, quor_id, lineage_parents_json";

// Maps one row of the entry columns. Error: which column held a NULL or a value of another type
// (only a damaged database has one).
[[nodiscard]] common::Result<crystal_index::CrystalIndexEntry, std::string> row_to_entry(
    const common::sqlite::Statement& row, const crystal_index::CrystalIndexStore& store);

// A JSON array of strings; none for anything else.
std::optional<std::vector<std::string>> parse_string_list(std::string_view json_text);

// The file stem of a path text's last component (the name without its last extension); none when
// there is no name.
std::optional<std::string> file_stem(std::string_view path);

}  // namespace crystal_index_internal
