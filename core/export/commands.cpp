/*
 * Offers PDF export as a registered command whose handler passes the page, paper size and
 * destination to `pdf_export` and answers null, or the failure text.
 */
#include "export/commands.hpp"

#include <string>

#include "command/app_handle.hpp"
#include "command/command.hpp"
#include "command/registry.hpp"
#include "export/pdf_export.hpp"

namespace export_commands {
namespace {

command::Reply export_pdf_native_handler(command::Call& call) {
  // Returns only when the renderer has answered or the standard wait of 120 seconds is over.
  auto written = pdf_export::export_pdf_native(call.app().runtime(), call.get<std::string>("html"),
                                               call.get<std::string>("paperSize"),
                                               call.get<std::string>("savePath"));
  if (!written.ok()) return command::reply_error(std::move(written).error());
  return command::reply_null();
}

}  // namespace

void register_commands(command::Registry& registry) {
  using command::CommandMode;
  using command::Required;
  // The handler fetches its arguments by these names, so a rename has to be made in both places.
  registry.add({.name = "export_pdf_native",
                .mode = CommandMode::async,
                .params = {{"html", &command::arg::string, Required::yes},
                           {"paperSize", &command::arg::string, Required::yes},
                           {"savePath", &command::arg::path, Required::yes}},
                .handler = &export_pdf_native_handler});
}

}  // namespace export_commands
