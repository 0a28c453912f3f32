#include "app/terminal.h"

#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace tavrin::app {
namespace {

// The terminal settings to put back if the operator interrupts a hidden
// prompt: without this the shell would be left without echo.
struct termios saved_settings;
volatile std::sig_atomic_t echo_is_off = 0;

extern "C" void restore_echo_and_reraise(int signal) {
  if (echo_is_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
    struct termios quiet = saved_settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the line feed of Enter still shows, nothing else
    for (int signal : kInterrupts) previous_[index(signal)] = std::signal(signal, restore_echo_and_reraise);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
      restore_handlers();
      return;
    }
    echo_is_off = 1;
  }
  ~EchoOff() {
    if (!echo_is_off) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
    echo_is_off = 0;
    restore_handlers();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static std::size_t index(int signal) {
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i)
      if (kInterrupts[i] == signal) return i;
    return 0;
  }
  void restore_handlers() {
    for (int signal : kInterrupts) std::signal(signal, previous_[index(signal)]);
  }

  void (*previous_[std::size(kInterrupts)])(int) = {};
};

}  // namespace

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

std::optional<std::string> read_stdin_line() {
  std::string line;
  bool got_any = false;
  char byte = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    got_any = true;
    if (byte == '\n') return line;
    line += byte;
  }
  if (!got_any) return std::nullopt;
  return line;
}

std::optional<std::string> read_hidden_line(std::string_view prompt) {
  // Echo goes off before the prompt shows: switching it discards type-ahead,
  // and whatever the operator types after seeing the prompt must be kept.
  EchoOff quiet;
  std::fflush(stdout);
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  return read_stdin_line();
}

std::optional<std::string> system_user_name() {
  const struct passwd* entry = getpwuid(geteuid());
  if (!entry || !entry->pw_name || !*entry->pw_name) return std::nullopt;
  return std::string(entry->pw_name);
}

}  // namespace tavrin::app
