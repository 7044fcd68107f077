// The thread that owns the event loop (the GTK main loop in a window, the Asio loop of the
// loopback server), as the rest of the shell sees it.
//
// Answers, events and main-thread service calls cross from worker threads through `post`, which
// keeps posting order. Once the loop has ended, `close` drops whatever is still queued and
// every later post is destroyed at once on the posting thread; so a posted task must never own
// an object that may only be released on the main thread (a task names such objects by id and
// looks them up when it runs).
#pragma once

#include <functional>

namespace shell {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Callable from any thread, the main thread included (the task then runs on a later turn of
  // the loop, never inside the call).
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace shell
