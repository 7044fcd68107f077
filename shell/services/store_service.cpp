/*
 * Keeps JSON settings documents in memory and carries them between the page and files below the
 * data folder. A page starts with load, which returns a resource id; every other operation names
 * that id, and call looks the document up and hands it to save, reload or edit. load and reload
 * get their contents through read_document, which also deals with files that are missing or
 * damaged. Edits touch memory alone and reach the disk at the next save. Failures inside the
 * helpers become error replies, and call sends the one reply at its end.
 */
#include "shell/services/store_service.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include "common/control_file.hpp"
#include "common/durable_write.hpp"
#include "common/ids.hpp"
#include "shell/services/service_support.hpp"

namespace shell_services {
namespace {

namespace fs = std::filesystem;
using support::ArgReader;
using support::reply_error;
using support::reply_null;
using support::reply_value;

constexpr std::string_view log_tag = "Store";

// The path below the data folder, without "." or empty components; none when it is absolute,
// empty, climbs with "..", or holds a NUL byte. The error says which.
common::Result<std::string, std::string> relative_store_path(const ArgReader& args, std::string_view raw) {
  auto refuse = [&](std::string_view why) {
    return common::err(args.op_name() + " failed for " + std::string(raw) + ": " + std::string(why));
  };
  // Without this test the leading slash would only produce an empty segment, which the loop skips,
  // and "/a/b" would quietly mean "a/b" below the data folder.
  if (!raw.empty() && raw[0] == '/') return refuse("the path must be relative to the application data folder");
  // File calls stop at the first NUL, so the file opened would differ from the name the document
  // is registered under.
  if (raw.find('\0') != std::string_view::npos) return refuse("the path holds a NUL character");
  std::string out;
  std::size_t pos = 0;
  // The result doubles as the key of by_file_, so different spellings of a path must come out the
  // same: "a//./b.json" and "a/b.json/" both give "a/b.json". The test is <= because pos may equal
  // the size after a trailing slash; after the last segment it is size + 1, which ends the loop.
  while (pos <= raw.size()) {
    std::size_t next = raw.find('/', pos);
    if (next == std::string_view::npos) next = raw.size();
    std::string_view segment = raw.substr(pos, next - pos);
    pos = next + 1;
    if (segment.empty() || segment == ".") continue;
    // Refused even where the path would come back inside, as in "a/../b".
    if (segment == "..") return refuse("the path must not leave the application data folder");
    if (!out.empty()) out += '/';
    out += segment;
  }
  if (out.empty()) return refuse("the path names no file");
  return out;
}

// A JSON object with each key once: a repeated key keeps its first place and its last value.
common::json::Value single_keyed(const common::json::Value& parsed) {
  common::json::Value out = common::json::Value::object();
  // Assigning to a key already in out changes its value and not its position: a, b, a with values
  // 1, 2, 3 becomes a = 3, b = 2.
  for (const auto& [key, value] : parsed.items()) out[key] = value;
  return out;
}

}  // namespace

StoreService::StoreService(fs::path data_root, std::string data_root_error)
    : data_root_(std::move(data_root)), data_root_error_(std::move(data_root_error)) {}

common::Result<common::json::Value, std::string> StoreService::read_document(const ArgReader& args,
                                                                             const fs::path& file) {
  auto text = common::control_file::read(file, max_file_bytes);
  if (!text.ok()) {
    // A missing file is the normal first start. It yields an empty object and creates nothing on
    // disk; other read errors are returned and leave the file where it is.
    if (text.error().kind == common::control_file::ReadErrorKind::not_found) {
      return common::json::Value::object();
    }
    return common::err(args.op_name() + " failed: " + text.error().message);
  }
  auto parsed = common::json::parse(text.value());
  if (parsed.ok() && parsed.value().is_object()) return single_keyed(parsed.value());

  const std::string why = parsed.ok() ? "not a JSON object" : parsed.error();
  // Set the damaged file aside under a name no other file has, so nothing is lost.
  const std::string stem = file.string() + ".damaged-" + std::to_string(common::time::unix_millis_now());
  std::string aside = stem;
  common::Result<void, int> moved = common::durable::rename_no_replace(file, aside);
  // Only EEXIST is worth another name; any other error ends the loop at once. The names tried are
  // the stem, then "-1" to "-99", 100 in all.
  for (int attempt = 1; !moved.ok() && moved.error() == EEXIST && attempt < 100; ++attempt) {
    aside = stem + "-" + std::to_string(attempt);
    moved = common::durable::rename_no_replace(file, aside);
  }
  // Returning an empty document here would let the next save replace the damaged file, so the
  // operation has to fail.
  if (!moved.ok()) {
    return common::err(args.op_name() + " failed: cannot set aside the damaged file " + file.string() + ": " +
                       support::errno_text(moved.error()));
  }
  (void)common::durable::sync_directory(file.parent_path());
  std::fprintf(stderr, "[Store] %s is damaged (%s); set aside as %s, starting empty\n", file.c_str(), why.c_str(),
               aside.c_str());
  return common::json::Value::object();
}

ServiceReply StoreService::load(const ArgReader& args) {
  auto raw = args.string("path");
  if (!raw.ok()) return reply_error(raw.error());
  auto relative = relative_store_path(args, raw.value());
  if (!relative.ok()) return reply_error(relative.error());
  if (data_root_.empty()) return reply_error(args.op_name() + " failed: " + data_root_error_);

  // Held to the end of the function, so the lookup below is still true when the new document is
  // inserted.
  std::lock_guard<std::mutex> loading(load_mutex_);
  {
    auto guard = mutex_.lock_recovering(log_tag);
    auto found = by_file_.find(relative.value());
    // A second load does not read the file again, so edits not yet saved stay visible to the
    // window that asks.
    if (found != by_file_.end()) return reply_value(found->second->rid);
  }
  const fs::path file = data_root_ / relative.value();
  auto data = read_document(args, file);
  // Nothing is registered yet, so a failed load uses up no resource id and can be tried again.
  if (!data.ok()) return reply_error(data.error());
  auto document = std::make_shared<Document>();
  document->file = file;
  auto guard = mutex_.lock_recovering(log_tag);
  document->rid = std::to_string(next_rid_++);
  document->data = std::move(data).value();
  // Both maps share one Document. No operation here removes an entry, so an id stays valid for the
  // life of the service.
  by_file_[relative.value()] = document;
  by_rid_[document->rid] = document;
  return reply_value(document->rid);
}

// The unused Guard parameter makes the caller show that it holds mutex_. The returned pointer
// keeps the document alive after that lock is released.
std::shared_ptr<StoreService::Document> StoreService::find_locked(const Guard&, const std::string& rid) const {
  auto found = by_rid_.find(rid);
  return found == by_rid_.end() ? nullptr : found->second;
}

ServiceReply StoreService::save(const ArgReader& args, Document& document) {
  std::lock_guard<std::mutex> io(document.io_mutex);
  common::Result<std::string, std::string> text = std::string();
  {
    // The text is a snapshot: edits made while it is being written go into memory and wait for the
    // next save.
    auto guard = mutex_.lock_recovering(log_tag);
    text = common::json::dump_pretty(document.data);
  }
  if (!text.ok()) return reply_error(args.op_name() + " failed: " + text.error());
  std::error_code ec;
  fs::create_directories(document.file.parent_path(), ec);
  if (ec) {
    return reply_error(args.op_name() + " failed for " + document.file.string() + ": " +
                       support::errno_text(ec.value()));
  }
  auto written = common::durable::write_file(document.file, text.value() + "\n");
  if (!written.ok()) {
    return reply_error(args.op_name() + " failed for " + document.file.string() + ": " +
                       support::errno_text(written.error().sys_errno));
  }
  return reply_null();
}

ServiceReply StoreService::reload(const ArgReader& args, Document& document) {
  std::lock_guard<std::mutex> io(document.io_mutex);
  auto data = read_document(args, document.file);
  // A failed read leaves the document in memory as it was. A missing file is no failure, so
  // reloading one empties the document.
  if (!data.ok()) return reply_error(data.error());
  auto guard = mutex_.lock_recovering(log_tag);
  document.data = std::move(data).value();
  return reply_null();
}

ServiceReply StoreService::edit(std::string_view op, const ArgReader& args, Document& document) {
  // Every argument is read before the lock, and before anything changes.
  std::string key;
  if (op == "get" || op == "set" || op == "has" || op == "delete") {
    auto read = args.string("key");
    if (!read.ok()) return reply_error(read.error());
    key = std::move(read).value();
  }
  common::json::Value value;
  if (op == "set") {
    auto read = args.any("value");
    if (!read.ok()) return reply_error(read.error());
    value = std::move(read).value();
  }

  auto guard = mutex_.lock_recovering(log_tag);
  common::json::Value& data = document.data;
  if (op == "get") {
    auto found = data.find(key);
    // A stored null and an absent key both answer null here; "has" tells them apart.
    return reply_value(found == data.end() ? common::json::Value(nullptr) : *found);
  }
  if (op == "set") {
    data[key] = std::move(value);
    return reply_null();
  }
  if (op == "has") return reply_value(data.contains(key));
  if (op == "delete") return reply_value(data.erase(key) > 0);
  if (op == "clear" || op == "reset") {
    data = common::json::Value::object();
    return reply_null();
  }
  if (op == "length") return reply_value(data.size());
  // What is left is keys, values and entries, because call admits only the names in its table. A
  // name added there without a branch here would answer with an empty array.
  common::json::Value list = common::json::Value::array();
  for (const auto& [item_key, item_value] : data.items()) {
    if (op == "keys") list.push_back(item_key);
    if (op == "values") list.push_back(item_value);
    if (op == "entries") list.push_back(common::json::Value::array({item_key, item_value}));
  }
  return reply_value(std::move(list));
}

void StoreService::call(std::string_view op, const common::json::Value& args, const CallContext&, ReplyFn done) {
  static const std::string_view document_ops[] = {"get",  "set",    "has",     "delete", "clear",  "reset",
                                                  "keys", "values", "entries", "length", "reload", "save"};
  ArgReader reader(name(), op, args);
  ServiceReply reply = reply_null();
  try {
    if (op == "load") {
      reply = load(reader);
    } else if (std::find(std::begin(document_ops), std::end(document_ops), op) == std::end(document_ops)) {
      reply = reply_error(support::unknown_operation(name(), op));
    } else if (auto rid = reader.string("rid"); !rid.ok()) {
      reply = reply_error(rid.error());
    } else {
      std::shared_ptr<Document> document;
      {
        auto guard = mutex_.lock_recovering(log_tag);
        // The lock covers only the lookup; save, reload and edit take mutex_ themselves.
        document = find_locked(guard, rid.value());
      }
      if (document == nullptr) {
        reply =
            reply_error(reader.op_name() + " failed: no store is loaded with resource id `" + rid.value() + "`");
      } else if (op == "save") {
        reply = save(reader, *document);
      } else if (op == "reload") {
        reply = reload(reader, *document);
      } else {
        reply = edit(op, reader, *document);
      }
    }
  } catch (const std::exception& ex) {
    reply = reply_error(reader.op_name() + " failed: " + ex.what());
  }
  // Outside the try block and with no lock held: an exception thrown by done cannot lead to a
  // second answer.
  done(std::move(reply));
}

}  // namespace shell_services
