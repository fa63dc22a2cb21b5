#ifndef CLIPCULL_BASE_STOP_SIGNALS_H_
#define CLIPCULL_BASE_STOP_SIGNALS_H_

#include <signal.h>

// While it lives, `handler` handles SIGINT and SIGTERM, the signals that
// stop a run, each of them that was not ignored when it was set (a
// background job's SIGINT stays ignored), with both signals held back
// while it runs; the earlier handlers come back with its end. The handler
// may land on any thread: async-signal-safe calls only. Throws
// std::runtime_error "cannot handle a stop signal: <reason>".
class stop_signal_handler {
 public:
  explicit stop_signal_handler(void (*handler)(int));
  ~stop_signal_handler();
  stop_signal_handler(const stop_signal_handler&) = delete;
  stop_signal_handler& operator=(const stop_signal_handler&) = delete;

 private:
  void restore();

  static constexpr int signals_[2] = {SIGINT, SIGTERM};
  struct sigaction old_[2];
  bool set_[2] = {false, false};
};

// Ends the process by `sig` as its default action does: at once, or, from
// a stop_signal_handler's handler, as soon as that returns. A parent then
// sees the process killed by the signal, as it would have been.
// Async-signal-safe.
void end_by_signal(int sig);

#endif  // CLIPCULL_BASE_STOP_SIGNALS_H_
