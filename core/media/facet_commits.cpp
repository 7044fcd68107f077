// The writing commands of the media foundation: whole-record replacement (one record, or a batch
// of them), the exclusive media commit, and the folder flush they share.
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
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/durable_write.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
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

namespace {

// Steps up to the rename of a text replace: the record is published under its name and flushed,
// its folder not yet. Answers the target, whose folder the caller flushes.
common::Result<fs::path, std::string> replace_unflushed(const fs::path& root,
                                                        const std::string& vault_relative_path,
                                                        std::string_view utf8_contents) {
  auto target = authorized_path(root, vault_relative_path, label_vault_relative, PathMust::may_be_missing);
  if (!target.ok()) return err(std::move(target).error());
  // The guard accepted the path, so it splits into normal components only.
  auto normal = internal::normalize_relative(vault_relative_path, label_vault_relative);
  if (!normal.ok() || !is_facet_record_path(normal.value())) {
    return err(std::string(internal::path_outside) + ": " + std::string(label_vault_relative));
  }

  if (auto made = create_parent_folders(target.value()); !made.ok()) return err(std::move(made).error());
  auto again = authorized_path(root, vault_relative_path, label_vault_relative, PathMust::may_be_missing);
  if (!again.ok()) return err(std::move(again).error());

  const std::string name = target.value().filename().string();
  const std::string shown_name = common::utf8::is_valid_utf8(name) ? name : "record";
  common::durable::WriteOptions options;
  options.publish = common::durable::Publish::replace;
  options.fixed_temp_name = "." + shown_name + ".facet-" + common::ids::uuid_v4() + ".tmp";
  options.mode = 0666;
  options.flush_file = true;
  options.flush_folder = false;  // flushed by the caller, in this command's own words
  const fs::path temp = target.value().parent_path() / *options.fixed_temp_name;
  if (auto written = common::durable::write_file(target.value(), utf8_contents, options); !written.ok()) {
    return err(replace_error(written.error(), temp, target.value()));
  }
  return std::move(target).value();
}

// Records of one batch that name the same file, in batch order. Grouped by the lexical form the
// guard joins to the root, so "a//b" and "a/b" share a group; a path that does not normalise is
// refused by the guard and stands alone.
std::vector<std::vector<std::size_t>> group_by_target(const std::vector<RecordWrite>& records) {
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (std::size_t record_idx = 0; record_idx < records.size(); ++record_idx) {
    auto normal = internal::normalize_relative(records[record_idx].vault_relative_path, label_vault_relative);
    if (!normal.ok()) {
      groups.push_back({record_idx});
      continue;
    }
    std::string key;
    for (const std::string& part : normal.value()) key.append(part).push_back('/');
    auto [found, inserted] = group_of.emplace(std::move(key), groups.size());
    if (inserted) groups.emplace_back();
    groups[found->second].push_back(record_idx);
  }
  return groups;
}

}  // namespace

common::Result<void, std::string> facet_atomic_replace_text(const FacetVaultAuthorityState& authorities,
                                                            const std::string& session_id,
                                                            const std::string& vault_relative_path,
                                                            std::string_view utf8_contents) {
  auto root = authority_root(authorities, session_id);
  if (!root.ok()) return err(std::move(root).error());
  auto target = replace_unflushed(root.value(), vault_relative_path, utf8_contents);
  if (!target.ok()) return err(std::move(target).error());
  return sync_parent(target.value());
}

common::Result<std::vector<RecordWrite>, std::string> decode_record_writes(const nlohmann::ordered_json& value) {
  if (!value.is_array()) return err(common::json::invalid_type(value, "a sequence"));
  std::vector<RecordWrite> records;
  records.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_object()) return err(common::json::invalid_type(item, "struct RecordWrite"));
    if (auto repeated = common::json::first_repeated_key(item)) return err("duplicate field `" + *repeated + "`");
    RecordWrite record;
    for (auto [key, slot] : {std::pair{"vaultRelativePath", &record.vault_relative_path},
                             std::pair{"utf8Contents", &record.utf8_contents}}) {
      const auto* member = common::json::find_last(item, key);
      if (member == nullptr) return err("missing field `" + std::string(key) + "`");
      auto text = common::json::read_string(*member);
      if (!text.ok()) return err(std::move(text).error());
      *slot = std::move(text).value();
    }
    records.push_back(std::move(record));
  }
  return records;
}

common::Result<std::vector<common::Result<void, std::string>>, std::string> facet_atomic_replace_text_batch(
    const FacetVaultAuthorityState& authorities, common::Runtime& runtime, const std::string& session_id,
    const std::vector<RecordWrite>& records) {
  using Answers = std::vector<common::Result<void, std::string>>;
  // Before the session is looked up: a refused batch touches nothing.
  if (records.size() > max_record_batch) return err(std::string(media_batch_too_large));
  auto root = authority_root(authorities, session_id);
  if (!root.ok()) return err(std::move(root).error());

  // Per record: the published target, or the error the single command would answer.
  std::vector<std::optional<fs::path>> targets(records.size());
  std::vector<std::optional<std::string>> errors(records.size());
  const std::vector<std::vector<std::size_t>> groups = group_by_target(records);
  // Separate files are written side by side: their flushes then share the file system's journal
  // commits instead of queueing behind one another. Records of one file stay in batch order, so
  // the last one wins as it would over separate calls.
  const std::size_t writers = std::min(groups.size(), record_batch_writers);
  common::JoinSet<void> jobs(runtime);
  for (std::size_t writer_idx = 0; writer_idx < writers; ++writer_idx) {
    // Borrows the records and the answer slots (each slot is written by one job only): the wait
    // below has no time-out.
    jobs.spawn([&, writer_idx] {
      for (std::size_t group_idx = writer_idx; group_idx < groups.size(); group_idx += writers) {
        for (std::size_t record_idx : groups[group_idx]) {
          auto target = replace_unflushed(root.value(), records[record_idx].vault_relative_path,
                                          records[record_idx].utf8_contents);
          if (target.ok()) {
            targets[record_idx] = std::move(target).value();
          } else {
            errors[record_idx] = std::move(target).error();
          }
        }
      }
    });
  }
  const auto joined = jobs.join_all();
  for (std::size_t writer_idx = 0; writer_idx < joined.size(); ++writer_idx) {
    if (joined[writer_idx].ok()) continue;
    // A writer that escaped by exception leaves its records without an answer of their own.
    for (std::size_t group_idx = writer_idx; group_idx < groups.size(); group_idx += writers) {
      for (std::size_t record_idx : groups[group_idx]) {
        if (!targets[record_idx] && !errors[record_idx]) errors[record_idx] = std::string(media_io_failed);
      }
    }
  }

  // One folder flush per folder; a failed flush is the answer of every record published there,
  // as it would have been of each single replace.
  auto flushed = runtime.run_blocking([&] {
    std::unordered_map<std::string, std::optional<std::string>> folder_errors;
    for (std::size_t record_idx = 0; record_idx < records.size(); ++record_idx) {
      if (!targets[record_idx]) continue;
      const std::string folder = targets[record_idx]->parent_path().string();
      auto [found, inserted] = folder_errors.emplace(folder, std::nullopt);
      if (inserted) {
        if (auto synced = sync_parent(*targets[record_idx]); !synced.ok())
          found->second = std::move(synced).error();
      }
      if (found->second) errors[record_idx] = *found->second;
    }
  });
  if (!flushed.ok()) return err(std::string(media_io_failed));

  Answers answers;
  answers.reserve(records.size());
  for (std::size_t record_idx = 0; record_idx < records.size(); ++record_idx) {
    if (errors[record_idx]) {
      answers.push_back(err(std::move(*errors[record_idx])));
    } else {
      answers.push_back(common::Result<void, std::string>{});
    }
  }
  return answers;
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
