#include "common/process_limits.hpp"

#include <sys/resource.h>

namespace common {

namespace {

// Written once at start before threads exist, read only afterwards.
struct rlimit original_limit {};
bool raised = false;

}  // namespace

void raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  original_limit = limit;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) raised = true;
}

void restore_open_file_limit_for_child() noexcept {
  if (raised) ::setrlimit(RLIMIT_NOFILE, &original_limit);
}

}  // namespace common
