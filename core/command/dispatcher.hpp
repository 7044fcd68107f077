// The only road from a page into the core.
//
// `dispatch_command` finds a command by exact name, reads its payload arguments in declaration
// order (the first that cannot be read, or a vault root or folder its check refuses, answers the
// call and the handler does not run), runs a synchronous command on the calling thread or hands
// an asynchronous one to a runtime task, and answers exactly once. It keeps no state and takes no lock; transports (the web-view bridge,
// the loopback bridge, quorvantis-invoke) all come through here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command/command.hpp"
#include "common/json.hpp"

namespace command {

class AppHandle;
class Registry;

// What a transport receives back: the JSON text of the success value or of the error value.
struct Answer {
  bool ok = false;
  std::string json;
};

// Delivers one answer. Transports may call it from any thread.
using AnswerFn = std::function<void(Answer)>;

struct CommandRequest {
  std::string command;
  // Normally a JSON value (an object of camelCase arguments); raw bytes when the page sent a
  // binary body.
  common::json::Value payload;
  bool payload_is_bytes = false;
  Caller caller;
  AnswerFn answer;
};

// The text the shell answers for a name the dispatcher did not take.
std::string command_not_found(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(const Registry& registry, AppHandle& app) : registry_(registry), app_(app) {}

  // True when the name is in the table (the request has been answered, or handed to a task that
  // answers it); false, with the request unanswered, when it is not.
  bool dispatch_command(CommandRequest& request);

  // dispatch_command, answering "Command {} not found" itself for an unknown name.
  void dispatch_or_not_found(CommandRequest request);

  // dispatch_or_not_found for a caller that waits for the answer anyway: every command, an
  // asynchronous one too, runs to its answer on the calling thread, and so do the blocking jobs
  // it waits for without a time-out, so one call starts no pool. The answer is the one the
  // command would give on the pools.
  void run_here_or_not_found(CommandRequest request);

 private:
  const Registry& registry_;
  AppHandle& app_;
};

}  // namespace command
