#include "base/stop_signals.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include "base/system_reason.h"

stop_signal_handler::stop_signal_handler(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (const int sig : signals_) sigaddset(&sa.sa_mask, sig);
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(signals_[i], nullptr, &old_[i]) != 0 ||
        old_[i].sa_handler == SIG_IGN)
      continue;
    if (::sigaction(signals_[i], &sa, nullptr) != 0) {
      const int err = errno;
      restore();  // no destructor runs for a throw from here
      throw std::runtime_error(std::string("cannot handle a stop signal: ") +
                               system_reason(err));
    }
    set_[i] = true;
  }
}

stop_signal_handler::~stop_signal_handler() { restore(); }

void stop_signal_handler::restore() {
  for (int i = 0; i < 2; ++i)
    if (set_[i]) ::sigaction(signals_[i], &old_[i], nullptr);
}

void end_by_signal(int sig) {
  // Held back in its own handler: it lands when the handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}
