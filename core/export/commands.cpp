#include "export/commands.hpp"

#include <string>

#include "command/app_handle.hpp"
#include "command/command.hpp"
#include "command/registry.hpp"
#include "export/pdf_export.hpp"

namespace export_commands {
namespace {

app::Reply export_pdf_native_handler(app::Call& call) {
  auto written = pdf_export::export_pdf_native(call.app().runtime(), call.get<std::string>("html"),
                                               call.get<std::string>("paperSize"),
                                               call.get<std::string>("savePath"));
  if (!written.ok()) return app::reply_error(std::move(written).error());
  return app::reply_null();
}

}  // namespace

void register_commands(app::Registry& registry) {
  using app::CommandMode;
  using app::Required;
  registry.add({.name = "export_pdf_native",
                .mode = CommandMode::async,
                .params = {{"html", &app::arg::string, Required::yes},
                           {"paperSize", &app::arg::string, Required::yes},
                           {"savePath", &app::arg::string, Required::yes}},
                .handler = &export_pdf_native_handler});
}

}  // namespace export_commands
