// The shell service "app": the product's name, version and identifier from the static
// configuration, for the page's About texts and diagnostics.
#pragma once

#include "shell/services/shell_service.hpp"

namespace shell {

class AppInfoService final : public shell_services::ShellService {
 public:
  std::string_view name() const override { return "app"; }
  // Answers inline: nothing here touches a file.
  void call(std::string_view op, const common::json::Value& args,
            const shell_services::CallContext& context, shell_services::ReplyFn done) override;
};

}  // namespace shell
