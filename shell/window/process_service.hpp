// The shell service "process" (granted to the window "main" only): `restart`.
//
// A restart ends the event loop and, after the usual orderly teardown (the serial executor and
// the core's threads are joined, so no command is cut off mid-write), executes this program
// again with its original arguments. The page's reply is dropped with the page itself.
#pragma once

#include <functional>

#include "shell/services/shell_service.hpp"

namespace shell {

class ProcessService final : public shell_services::ShellService {
 public:
  explicit ProcessService(std::function<void()> request_restart) : request_restart_(std::move(request_restart)) {}

  std::string_view name() const override { return "process"; }
  bool needs_main_thread() const override { return true; }
  void call(std::string_view op, const common::json::Value& args, const shell_services::CallContext& context,
            shell_services::ReplyFn done) override;

 private:
  std::function<void()> request_restart_;
};

}  // namespace shell
