// The shell's key-value store service ("store"): JSON documents of settings in files of the
// application data folder, such as the UI's "quorvantis-config.json".
//
// Invariants:
//   1. One document per file in the process: every window that loads a path gets the same
//      resource id, so a value one window sets is what another reads, before and after a save.
//   2. Only `save` writes, and it writes the whole document durably; `set`, `delete`, `clear`
//      and `reset` change memory. `reload` replaces memory with the file.
//   3. A file that cannot be parsed as a JSON object is never overwritten: it is set aside as
//      "<name>.damaged-<unix ms>" with a "[Store]" line on standard error, and the document
//      starts empty. When it cannot be set aside, the load fails and nothing is written.
//   4. `load` takes a path relative to the data folder with no ".." component; it never
//      reaches outside that folder.
// Keys keep their insertion order in memory and in the file; a key read twice from a file keeps
// its first place and its last value. `reset` empties the document (this store keeps no
// defaults).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/poison_mutex.hpp"
#include "shell/services/shell_service.hpp"

namespace shell_services {

namespace support {
class ArgReader;
}

class StoreService final : public ShellService {
 public:
  // Largest store file read (a settings document is kilobytes; more is a damaged or foreign
  // file).
  static constexpr std::size_t max_file_bytes = 16u << 20;

  // `data_root` is the application data folder; empty when unknown (every load then fails
  // with `data_root_error`).
  StoreService(std::filesystem::path data_root, std::string data_root_error = {});

  std::string_view name() const override { return "store"; }
  void call(std::string_view op, const common::json::Value& args, const CallContext& context,
            ReplyFn done) override;

 private:
  struct Document {
    std::filesystem::path file;
    std::string rid;
    // Serialises the document's file I/O (save, reload), so an older snapshot never lands
    // after a newer one. Lock order: StoreService::load_mutex_, then io_mutex, then
    // StoreService::mutex_.
    std::mutex io_mutex;
    common::json::Value data = common::json::Value::object();  // guarded by StoreService::mutex_
  };
  using Guard = common::PoisonMutex::Guard;

  ServiceReply load(const support::ArgReader& args);
  common::Result<common::json::Value, std::string> read_document(const support::ArgReader& args,
                                                                 const std::filesystem::path& file);
  ServiceReply save(const support::ArgReader& args, Document& document);
  ServiceReply reload(const support::ArgReader& args, Document& document);
  ServiceReply edit(std::string_view op, const support::ArgReader& args, Document& document);
  std::shared_ptr<Document> find_locked(const Guard& guard, const std::string& rid) const;

  const std::filesystem::path data_root_;
  const std::string data_root_error_;
  // Serialises loads: the check for a loaded document, the read of its file (and setting a
  // damaged one aside) and the insertion, so two windows loading one file at once share it.
  std::mutex load_mutex_;
  // Guards the maps and every document's data; taken last, and no file I/O while held.
  mutable common::PoisonMutex mutex_;
  std::map<std::string, std::shared_ptr<Document>> by_file_;  // guarded by mutex_; relative path
  std::map<std::string, std::shared_ptr<Document>> by_rid_;   // guarded by mutex_
  std::uint64_t next_rid_ = 1;                                // guarded by mutex_
};

}  // namespace shell_services
