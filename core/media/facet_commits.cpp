// The two writing commands of the media foundation: whole-record replacement and the exclusive
// media commit, with the folder flush they share.
//
// They stand apart from the guard and hashing code because they are the only places that change
// the vault. Both re-run the guard after creating folders, so a link planted between the first
// check and the folder creation is refused before a byte is written. Exclusivity of a final name
// comes from link(2), which the file system performs atomically and refuses for an existing
// name; a concurrent winner is recognised by its content, never overwritten.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/durable_write.hpp"
#include "common/ids.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "media/facet_foundation.hpp"
#include "media/facet_foundation_internal.hpp"

namespace facet_foundation {

namespace fs = std::filesystem;
using common::err;

namespace {

std::string message_of(int sys_errno) { return std::system_category().message(sys_errno); }

// "create directory <folder>: <message>" when a missing folder cannot be made (0777 before the
// creation mask, as std::filesystem creates them).
common::Result<void, std::string> create_parent_folders(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty() || parent == target) return err(target.string() + " has no parent");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err("create directory " + parent.string() + ": " + ec.message());
  return {};
}

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Every record the media engine writes lives below ".quorvantis/facet/"; nothing else in the
// vault (notes, the vault identity) may be replaced through this command.
bool is_facet_record_path(const std::vector<std::string>& normal) {
  return normal.size() > 2 && normal[0] == ".quorvantis" && normal[1] == "facet";
}

common::Result<void, std::string> flush_path(const fs::path& path, int open_flags, const std::string& what) {
  common::UniqueFd fd(::open(path.c_str(), open_flags | O_CLOEXEC));
  if (fd.get() < 0) return err(what + " " + path.string() + ": " + message_of(errno));
  if (auto flushed = common::durable::full_flush(fd.get()); !flushed.ok()) {
    return err(what + " " + path.string() + ": " + message_of(flushed.error()));
  }
  return {};
}

std::string replace_error(const common::durable::WriteError& error, const fs::path& temp, const fs::path& target) {
  using common::durable::Step;
  const std::string reason = message_of(error.sys_errno);
  switch (error.step) {
    case Step::create_temp: return "create " + temp.string() + ": " + reason;
    case Step::write: return "write " + temp.string() + ": " + reason;
    case Step::flush_file: return "sync " + temp.string() + ": " + reason;
    case Step::publish:
    case Step::flush_folder: break;
  }
  return "atomic replace " + temp.string() + " -> " + target.string() + ": " + reason;
}

// The idempotent end of a commit: the final file already holds the expected bytes, or another
// file stands there.
common::Result<CommitDisposition, std::string> settle_existing(const fs::path& staging, const fs::path& final_path,
                                                               const std::string& expected_sha256) {
  auto final_digest = sha256_path(final_path);
  if (!final_digest.ok()) return err(std::move(final_digest).error());
  if (final_digest.value().hex != expected_sha256) return err(std::string("FINAL_PATH_CONFLICT"));
  // The published file is what counts; a staging copy left behind is only clutter.
  std::error_code ignored;
  fs::remove(staging, ignored);
  return CommitDisposition::idempotent_existing;
}

}  // namespace

common::Result<void, std::string> sync_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return err(path.string() + " has no parent");
  if (auto synced = common::durable::sync_directory(parent); !synced.ok()) {
    return err("sync directory " + parent.string() + ": " + message_of(synced.error()));
  }
  return {};
}

common::Result<void, std::string> facet_atomic_replace_text(const FacetVaultAuthorityState& authorities,
                                                            const std::string& session_id,
                                                            const std::string& vault_relative_path,
                                                            std::string_view utf8_contents) {
  auto root = authority_root(authorities, session_id);
  if (!root.ok()) return err(std::move(root).error());
  auto target = authorized_path(root.value(), vault_relative_path, label_vault_relative, PathMust::may_be_missing);
  if (!target.ok()) return err(std::move(target).error());
  // The guard accepted the path, so it splits into normal components only.
  auto normal = internal::normalize_relative(vault_relative_path, label_vault_relative);
  if (!normal.ok() || !is_facet_record_path(normal.value())) {
    return err(std::string(internal::path_outside) + ": " + std::string(label_vault_relative));
  }

  if (auto made = create_parent_folders(target.value()); !made.ok()) return made;
  auto again = authorized_path(root.value(), vault_relative_path, label_vault_relative, PathMust::may_be_missing);
  if (!again.ok()) return err(std::move(again).error());

  const std::string name = target.value().filename().string();
  const std::string shown_name = common::utf8::is_valid_utf8(name) ? name : "record";
  common::durable::WriteOptions options;
  options.publish = common::durable::Publish::replace;
  options.fixed_temp_name = "." + shown_name + ".facet-" + common::ids::uuid_v4() + ".tmp";
  options.mode = 0666;
  options.flush_file = true;
  options.flush_folder = false;  // flushed below, in this command's own words
  const fs::path temp = target.value().parent_path() / *options.fixed_temp_name;
  if (auto written = common::durable::write_file(target.value(), utf8_contents, options); !written.ok()) {
    return err(replace_error(written.error(), temp, target.value()));
  }
  return sync_parent(target.value());
}

std::string_view disposition_text(CommitDisposition disposition) {
  return disposition == CommitDisposition::created ? "created" : "idempotent_existing";
}

common::Result<CommitDisposition, std::string> facet_commit_media_exclusive(
    const FacetVaultAuthorityState& authorities, const std::string& session_id,
    const std::string& staging_vault_relative_path, const std::string& final_vault_relative_path,
    const std::string& expected_sha256) {
  auto root = authority_root(authorities, session_id);
  if (!root.ok()) return err(std::move(root).error());
  auto staging = authorized_path(root.value(), staging_vault_relative_path, label_staging, PathMust::exist);
  if (!staging.ok()) return err(std::move(staging).error());
  auto final_path =
      authorized_path(root.value(), final_vault_relative_path, label_final, PathMust::may_be_missing);
  if (!final_path.ok()) return err(std::move(final_path).error());
  if (staging.value() == final_path.value()) return err(std::string("staging and final paths must differ"));
  // Before any folder exists: a refused digest leaves the vault as it was.
  if (!is_lower_hex_digest(expected_sha256))
    return err(std::string("expectedSha256 must be lowercase SHA-256 hex"));

  if (auto made = create_parent_folders(final_path.value()); !made.ok()) return err(std::move(made).error());
  auto again = authorized_path(root.value(), final_vault_relative_path, label_final, PathMust::may_be_missing);
  if (!again.ok()) return err(std::move(again).error());

  struct stat st {};
  if (::stat(final_path.value().c_str(), &st) == 0) {
    return settle_existing(staging.value(), final_path.value(), expected_sha256);
  }
  auto staged_digest = sha256_path(staging.value());
  if (!staged_digest.ok()) return err(std::move(staged_digest).error());
  if (staged_digest.value().hex != expected_sha256) return err(std::string("STAGING_SHA256_MISMATCH"));

  if (::link(staging.value().c_str(), final_path.value().c_str()) != 0) {
    const int e = errno;
    // Another writer published the name between the status check and the link.
    if (e == EEXIST) return settle_existing(staging.value(), final_path.value(), expected_sha256);
    return err("ATOMIC_NO_REPLACE_UNSUPPORTED: hard_link " + staging.value().string() + " -> " +
               final_path.value().string() + " failed: " + message_of(e));
  }

  if (auto flushed = flush_path(final_path.value(), O_RDONLY, "sync final"); !flushed.ok())
    return err(std::move(flushed).error());
  if (auto synced = sync_parent(final_path.value()); !synced.ok()) return err(std::move(synced).error());
  if (::unlink(staging.value().c_str()) != 0) {
    return err("remove staging " + staging.value().string() + ": " + message_of(errno));
  }
  const fs::path staging_folder = staging.value().parent_path();
  if (!staging_folder.empty() && staging_folder != staging.value()) {
    if (auto flushed = flush_path(staging_folder, O_RDONLY | O_DIRECTORY, "sync staging directory");
        !flushed.ok()) {
      return err(std::move(flushed).error());
    }
  }
  return CommitDisposition::created;
}

}  // namespace facet_foundation
