// One row of the command table and what its handler sees.
//
// A row carries what the dispatcher needs and nothing else: the name, the mode, the payload
// parameters in declaration order (key, reader, required), the long-lived services and caller
// arguments it takes, the handler, and the worker-error text that answers when the handler
// escapes by exception. Handlers never parse JSON text or see the transport: the dispatcher reads
// each payload argument with its reader before the handler runs, and the handler takes the
// decoded values from `Call`.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/vault_root.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace command {

class AppHandle;
class Services;

enum class CommandMode {
  sync,   // runs to completion on the delivering thread, one at a time, in call order
  async,  // runs as a task on the runtime; answers exactly once when it finishes
};

enum class Required { yes, no };

// Reads one JSON value into the argument's C++ value; the error is the reason text placed in
// "invalid args `{key}` for command `{name}`: {reason}".
using ArgReader = common::Result<std::any, std::string> (*)(const common::json::Value&);

// A success value or an error value, both as JSON. An error value is a string for most
// commands, or the owning subsystem's error record.
using Reply = common::Result<common::json::Value, common::json::Value>;

// A command's own answer to a folder argument the dispatcher refused (its Part's error words or
// record); without one the refusal is answered as an argument error.
using FolderRefuser = Reply (*)(const FolderRefusal&);

struct Param {
  std::string_view key;
  ArgReader reader = nullptr;
  Required required = Required::yes;
  // A folder the command works in: the read text is checked (command/vault_root.hpp) before the
  // handler runs. The reader must produce a std::string.
  FolderRule folder = FolderRule::none;
  FolderRefuser refused = nullptr;
};

// The long-lived services and caller arguments a command names, in its parameter order.
enum class Service {
  search,
  embedding,
  embedding_maintenance_authority,
  crystal_index,
  isotope_index,
  project_member_hash,
  cfp_sanctum,
  facet_catalog_index,
  facet_catalog_complete,
  facet_hash_request,
  facet_vault_authority,
  facet_media,
  settings_maintenance,
  calling_web_view,  // caller argument
  app_handle,        // caller argument
};

// The page that made a call.
struct Caller {
  std::string window_label = "main";
  std::string webview_label = "main";
};

inline Reply reply_null() { return common::json::Value(nullptr); }
inline Reply reply_error(std::string message) { return common::err(common::json::Value(std::move(message))); }
inline Reply reply_error_record(common::json::Value record) { return common::err(std::move(record)); }

class Call {
 public:
  Call(const struct CommandEntry& entry, std::vector<std::any> args, Caller caller, AppHandle& app)
      : entry_(entry), args_(std::move(args)), caller_(std::move(caller)), app_(app) {}

  // The value of a required argument. T must be the type its reader produces.
  template <typename T>
  const T& get(std::string_view key) const {
    const T* value = std::any_cast<T>(&args_.at(index_of(key)));
    QV_ASSERT(value != nullptr, "argument read as a type its reader does not produce");
    return *value;
  }
  // The value of an optional argument: none when absent or null.
  template <typename T>
  std::optional<T> opt(std::string_view key) const {
    const std::any& slot = args_.at(index_of(key));
    if (!slot.has_value()) return std::nullopt;
    const T* value = std::any_cast<T>(&slot);
    QV_ASSERT(value != nullptr, "argument read as a type its reader does not produce");
    return *value;
  }

  const Caller& caller() const { return caller_; }
  AppHandle& app() const { return app_; }
  Services& services() const;
  const CommandEntry& entry() const { return entry_; }

 private:
  std::size_t index_of(std::string_view key) const;

  const CommandEntry& entry_;
  std::vector<std::any> args_;  // one per payload parameter; empty for an absent optional
  Caller caller_;
  AppHandle& app_;
};

using Handler = Reply (*)(Call&);

struct CommandEntry {
  std::string_view name;
  CommandMode mode = CommandMode::sync;
  std::vector<Param> params = {};
  std::vector<Service> services = {};
  Handler handler = nullptr;
  // Answer when the handler escapes by exception: the text, followed by ": " and the
  // exception's text when it ends with ": ". Subsystems give their own ("Vault read worker
  // failed.").
  std::string_view worker_error = "Command worker failed: ";
};

// Readers of the value types commands declare. Each produces the C++ type named in its comment.
namespace arg {
common::Result<std::any, std::string> string(const common::json::Value&);       // std::string
common::Result<std::any, std::string> boolean(const common::json::Value&);      // bool
common::Result<std::any, std::string> u8(const common::json::Value&);           // std::uint8_t
common::Result<std::any, std::string> u32(const common::json::Value&);          // std::uint32_t
common::Result<std::any, std::string> u64(const common::json::Value&);          // std::uint64_t
common::Result<std::any, std::string> i32(const common::json::Value&);          // std::int32_t
common::Result<std::any, std::string> i64(const common::json::Value&);          // std::int64_t
common::Result<std::any, std::string> f64(const common::json::Value&);          // double
common::Result<std::any, std::string> string_list(const common::json::Value&);  // vector<string>
// A path, and a list of paths: text without a NUL byte, which the system would cut the path at.
common::Result<std::any, std::string> path(const common::json::Value&);       // std::string
common::Result<std::any, std::string> path_list(const common::json::Value&);  // vector<string>
common::Result<std::any, std::string> bytes(const common::json::Value&);      // vector<uint8_t> (0..255)
common::Result<std::any, std::string> json(const common::json::Value&);       // common::json::Value

// A record or enumeration read by its subsystem's decoder
// `common::Result<T, std::string> decode(const common::json::Value&)`.
template <typename T, common::Result<T, std::string> (*Decode)(const common::json::Value&)>
common::Result<std::any, std::string> record(const common::json::Value& value) {
  auto decoded = Decode(value);
  if (!decoded.ok()) return common::err(std::move(decoded).error());
  return std::any(std::move(decoded).value());
}
}  // namespace arg

// A vault root argument: a path checked as a vault root (or, with `new_vault_root`, one that may
// not exist yet) before the handler runs; `refused` gives the command's own words for a refusal.
inline Param vault_root_param(std::string_view key, FolderRefuser refused = nullptr,
                              FolderRule rule = FolderRule::vault_root) {
  // Read as plain text: the folder check refuses a NUL itself, so the command answers it in its words.
  return Param{key, &arg::string, Required::yes, rule, refused};
}
// A folder argument inside a vault (a private folder may be one): an existing folder, neither "/"
// nor the home folder.
inline Param folder_param(std::string_view key) {
  return Param{key, &arg::string, Required::yes, FolderRule::folder, nullptr};
}

}  // namespace command
