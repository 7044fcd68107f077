// The process's open-file limit.
//
// A verified copy holds one descriptor per file it stages unnamed until the copy's receipt is
// written, and falls back to the slower named road for the rest once the limit is near; with
// the usual soft limit of 1,024 most of a large copy would take that road. The hard limit is
// what the system allows this user, so the applications raise the soft limit to it at start.
// Programs they start get the original limit back: some still use select(), which cannot watch
// a descriptor above 1,023.
#pragma once

namespace common {

// Raises the soft RLIMIT_NOFILE to the hard limit; remembers the original. Call once at start,
// before any thread is started.
void raise_open_file_limit();

// Puts the original soft limit back. Only setrlimit: safe in a child between fork and exec.
void restore_open_file_limit_for_child() noexcept;

}  // namespace common
