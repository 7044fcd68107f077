// Helpers shared by the sources of the embedding store; nothing outside core/embeddings
// includes this.
#pragma once

#include "common/utf8.hpp"

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace embedding_local::internal {

// A LIKE pattern matching every text that starts with `prefix`, for "LIKE ?n ESCAPE '\'": the
// prefix's '%', '_' and '\' are escaped so they match only themselves.
std::string like_prefix_pattern(std::string_view prefix);

using common::utf8::is_valid_utf8;
using common::utf8::lossy_utf8;

// ROLLBACK whose own failure is ignored: the caller reports the step that failed.
void rollback_quietly(common::sqlite::Database& db);

// `path` without its trailing "/" characters ("/" alone becomes empty).
std::string_view trim_trailing_slashes(std::string_view path);

}  // namespace embedding_local::internal
