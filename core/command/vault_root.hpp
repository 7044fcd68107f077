// The one reader of vault roots and of the other folders commands work in.
//
// A command that takes a vault root writes below it (identity, indexes, welcome files, audio),
// walks it (private folders, the full-text index, Markdown names) or hands it to a session that
// later commands trust (media). So the root is checked once, by the dispatcher, before the handler
// runs and before anything is written: text that is empty, relative, not normalised or cut by a
// NUL byte (the system would read only the part before it), "/", the home folder itself, anything
// that is not an existing folder, and a folder inside a private folder of an enclosing vault are
// refused. Each command answers a refusal in its own error words where it has them.
//
// The text that passes is handed on as it came: a trailing "/" is allowed (the UI may send one)
// and symbolic links stay unresolved (the private-folder roots and the relocation search compare
// the vault path as the UI holds it). The checks that need the file system follow links, as the
// vault's own canonical root does.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace command {

enum class FolderRule {
  none,
  folder,          // an existing folder, neither "/" nor the home folder itself
  vault_root,      // a folder that lies in no private folder of a vault around it
  new_vault_root,  // a vault root that may not exist yet: the nearest existing ancestor is checked
};

enum class FolderProblem {
  empty,
  nul,
  relative,
  not_normalized,
  missing,
  not_folder,
  unavailable,
  file_system_root,
  home_folder,
  private_folder,
};

struct FolderRefusal {
  FolderProblem problem = FolderProblem::empty;
  std::string reason;  // a clause for "invalid args `{key}` for command `{name}`: {reason}"
};

// True when the absolute folder is, or lies below, a private folder of a vault around it. The vault
// subsystem provides it (the application installs it); the command surface cannot read markers.
using PrivateFolderTest = bool (*)(const std::filesystem::path& folder);

// Checks `text` against `rule`. `home` may be empty (no home known: not checked); without
// `is_private` no private-folder test is made.
common::Result<void, FolderRefusal> check_folder(std::string_view text, FolderRule rule,
                                                 const std::filesystem::path& home, PrivateFolderTest is_private);

// A refused vault root in the words of the vault capability records ({`error_code`, `message`}
// with "InvalidRequest", "SovereignDataViolation" or "AdapterError"), shared by the vault file
// operations and the managed audio save: their canonical root's own two sentences where they fit
// ("The active Vault is unavailable.", "The active Vault root is not a directory."), a sentence
// of the same kind otherwise.
struct CapabilityRefusal {
  std::string_view error_code;
  std::string_view message;
};
CapabilityRefusal capability_refusal(const FolderRefusal& refusal);

// The clause of a path that holds a NUL byte, shared with the plain path readers.
inline constexpr std::string_view nul_in_path_reason = "the path contains a NUL character";

}  // namespace command
