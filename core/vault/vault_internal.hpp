// Helpers shared by the modules of the vault subsystem; nothing outside core/vault includes this.
//
// Paths on Linux are bytes, but every path this subsystem answers or stores travels as JSON
// text, so bytes that are not UTF-8 are replaced the way the page expects (U+FFFD per bad
// sequence). Path comparisons that the page and the claim files rely on are component-wise, so
// "/a//b/" and "/a/b" name one folder.
#pragma once

#include "common/utf8.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include "common/control_file.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace vault_internal {

using common::utf8::is_valid_utf8;

using common::utf8::lossy_utf8;

inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// The path rebuilt from its meaningful components: empty ones (repeated or trailing "/") and
// "." inside the path are dropped, so sorting and equality are component-wise ("/a//b/" is
// "/a/b"). A leading "." of a relative path is kept. No file-system access.
std::filesystem::path clean_components(const std::filesystem::path& path);

// Equal when both name the same components, in the sense of `clean_components`.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// True when a component of the path begins with "." ("." and ".." included): the static
// file-access scope keeps such folders out, and the core must not widen it into them.
bool has_hidden_component(const std::filesystem::path& path);

// The text of a system error number, as std::error_code gives it.
std::string errno_text(int sys_errno);

// True only when nothing is there (ENOENT, ENOTDIR), the final link not followed: a dangling
// link or an entry that cannot be examined is "something", and reading it then reports what is
// wrong, so a damaged control file is never mistaken for a missing one and replaced.
bool is_absent(const std::filesystem::path& path);

// Strict record reading shared by this subsystem's readers, in the reader's own wording: the
// value must be an object ("invalid type: sequence, expected struct <record>") with no key
// given twice ("duplicate field `x`"); other keys are the caller's to ignore.
common::Result<void, std::string> check_record_object(const common::json::Value& value, std::string_view record);
// The member named `key`, or "missing field `key`".
common::Result<const common::json::Value*, std::string> required_field(const common::json::Value& object,
                                                                       std::string_view key);

// The reason of a control-file read error, without the path its message starts with.
std::string read_reason(const common::control_file::ReadError& error, const std::filesystem::path& path);

}  // namespace vault_internal
