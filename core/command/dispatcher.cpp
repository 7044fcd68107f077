#include "command/dispatcher.hpp"

#include <exception>
#include <memory>
#include <optional>

#include "command/app_handle.hpp"
#include "command/registry.hpp"
#include "command/services.hpp"
#include "common/runtime.hpp"

namespace command {
namespace {

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

Answer encode(const Reply& reply) {
  const common::json::Value& value = reply.ok() ? reply.value() : reply.error();
  auto text = common::json::dump(value);
  if (!text.ok()) {
    return Answer{false, common::json::dump("JSON error: " + text.error()).value()};
  }
  return Answer{reply.ok(), std::move(text).value()};
}

Answer error_answer(std::string message) {
  auto text = common::json::dump(common::json::Value(std::move(message)));
  // A message is built from command names and reader reasons, which are valid UTF-8 unless the
  // page sent a name that is not; fall back to a fixed text rather than send bytes it can't read.
  return Answer{false, text.ok() ? std::move(text).value() : "\"invalid UTF-8 in error text\""};
}

// Why the arguments cannot be used: the argument error's text, or a command's own answer to a
// refused folder.
struct ArgumentFailure {
  std::string text;
  std::optional<Reply> own{};
};

// Reads every payload argument in declaration order; the first that cannot be read, or a folder
// argument its check refuses, answers. A JSON argument is moved out of the payload rather than
// copied: a copy walks the whole value recursively, and the payload is not read again.
common::Result<std::vector<std::any>, ArgumentFailure> read_arguments(const CommandEntry& entry,
                                                                      CommandRequest& request,
                                                                      const AppHandle& app) {
  const auto fail = [&](const Param& param, std::string reason) {
    return common::err(ArgumentFailure{argument_error(param.key, entry.name, reason)});
  };
  std::vector<std::any> values;
  values.reserve(entry.params.size());
  for (const Param& param : entry.params) {
    if (request.payload_is_bytes) {
      return fail(param, "command " + std::string(entry.name) + " expected a value for key " +
                             std::string(param.key) + " but the IPC call used a bytes payload");
    }
    // Of a key sent twice the last one counts, as for any JSON object read as a map.
    common::json::Value* found = common::json::find_last(request.payload, param.key);
    bool optional = param.required == Required::no;
    if (found == nullptr) {
      if (optional) {
        values.emplace_back();
        continue;
      }
      return fail(param, "command " + std::string(entry.name) + " missing required key " + std::string(param.key));
    }
    if (found->is_null() && optional) {
      values.emplace_back();
      continue;
    }
    if (param.reader == &arg::json) {
      values.emplace_back(std::move(*found));
      continue;
    }
    auto value = param.reader(*found);
    if (!value.ok()) return fail(param, value.error());
    if (param.folder != FolderRule::none) {
      const std::string* text = std::any_cast<std::string>(&value.value());
      QV_ASSERT(text != nullptr, "a folder argument is read as text");
      auto checked = check_folder(*text, param.folder, app.paths().home, app.private_folders());
      if (!checked.ok()) {
        if (param.refused != nullptr) return common::err(ArgumentFailure{{}, param.refused(checked.error())});
        return fail(param, checked.error().reason);
      }
    }
    values.push_back(std::move(value).value());
  }
  return values;
}

std::string worker_error_text(const CommandEntry& entry, std::string_view what) {
  std::string text(entry.worker_error);
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0) text += what;
  return text;
}

// Reads, runs and answers one request; nothing escapes.
void run(const CommandEntry& entry, CommandRequest& request, AppHandle& app) {
  Answer answer;
  try {
    auto args = read_arguments(entry, request, app);
    if (!args.ok()) {
      ArgumentFailure failure = std::move(args).error();
      answer = failure.own ? encode(*failure.own) : error_answer(std::move(failure.text));
    } else {
      Call call(entry, std::move(args).value(), request.caller, app);
      answer = encode(entry.handler(call));
    }
  } catch (const std::exception& ex) {
    answer = error_answer(worker_error_text(entry, ex.what()));
  } catch (...) {
    answer = error_answer(worker_error_text(entry, "unknown failure"));
  }
  request.answer(std::move(answer));
}

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool Dispatcher::dispatch_command(CommandRequest& request) {
  const CommandEntry* entry = registry_.find(request.command);
  if (entry == nullptr) return false;
  if (entry->mode == CommandMode::sync) {
    run(*entry, request, app_);
    return true;
  }
  auto owned = std::make_shared<CommandRequest>(std::move(request));
  AppHandle& app = app_;
  bool started = app.runtime().spawn([entry, owned, &app] { run(*entry, *owned, app); });
  if (!started) owned->answer(error_answer(worker_error_text(*entry, "runtime is shutting down")));
  return true;
}

void Dispatcher::dispatch_or_not_found(CommandRequest request) {
  if (!dispatch_command(request)) request.answer(error_answer(command_not_found(request.command)));
}

void Dispatcher::run_here_or_not_found(CommandRequest request) {
  const CommandEntry* entry = registry_.find(request.command);
  if (entry == nullptr) {
    request.answer(error_answer(command_not_found(request.command)));
    return;
  }
  const common::Runtime::CallerRuns here;
  run(*entry, request, app_);
}

Services& Call::services() const { return app_.services(); }

std::size_t Call::index_of(std::string_view key) const {
  for (std::size_t param_idx = 0; param_idx < entry_.params.size(); ++param_idx) {
    if (entry_.params[param_idx].key == key) return param_idx;
  }
  QV_ASSERT(false, "handler asked for an argument its row does not declare");
  return entry_.params.size();
}

}  // namespace command
