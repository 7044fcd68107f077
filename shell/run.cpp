/*
 * Picks one of two ways to run from the command line, serving the loopback bridge or showing the
 * desktop, and passes back that mode's exit status.
 */
#include "shell/run.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

#include "common/process_limits.hpp"
#include "shell/command_line.hpp"
#include "shell/window/desktop_shell.hpp"
#include "shell/loopback/serve.hpp"

namespace shell {

int run(int argc, char** argv) {
  // Raised first so both modes start with it.
  common::raise_open_file_limit();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto line = parse_command_line(args);
  if (!line.ok()) {
    std::fprintf(stderr, "%s\n", line.error().c_str());
    return 2;
  }
  if (line.value().mode == CommandLine::Mode::serve) return serve(line.value().serve);
  return run_desktop(argc, argv);
}

}  // namespace shell
