// Keys on POSIX terminals: read from the controlling terminal in key mode
// (no echo, no line editing), with the user's settings given back on every
// way out of the process.
#include "console/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

constexpr int no_terminal = -1;

// Written once, before any handler that reads them is installed.
int terminal_fd = no_terminal;
termios user_settings{};
termios key_settings{};
bool input_ended = false;

// Signals whose default action ends the process: the terminal is given back
// first, then the signal is handed on to that default action.
constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};

// Signals that stop the process for job control: the shell gets its normal
// terminal while the program is stopped, and key mode returns on resume.
constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool in_foreground() { return tcgetpgrp(terminal_fd) == getpgrp(); }

void give_back_terminal() {
  if (terminal_fd != no_terminal) {
    tcsetattr(terminal_fd, TCSANOW, &user_settings);
  }
}

// TCSANOW, not TCSAFLUSH: keys typed ahead must not be thrown away.
void apply_key_mode() { tcsetattr(terminal_fd, TCSANOW, &key_settings); }

void set_default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void end_by_signal(int signal_number) {
  give_back_terminal();
  set_default_action(signal_number);
  // The signal is blocked while this handler runs, so it stays pending and
  // takes its default action the moment the handler returns. raise fails
  // only for a signal that does not exist.
  static_cast<void>(raise(signal_number));
}

void stop_by_signal(int signal_number);

// Job-control signals are blocked while any handler runs, so that setting
// the terminal from inside a handler can never stop the process half-way.
void install_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int stopping : stopping_signals) {
    sigaddset(&action.sa_mask, stopping);
  }
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

void stop_by_signal(int signal_number) {
  const int saved_errno = errno;
  // A job in the background must not touch the terminal the shell is using.
  if (in_foreground()) {
    give_back_terminal();
  }
  set_default_action(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  // The process stops here and goes on when the shell continues it.
  static_cast<void>(raise(signal_number));
  install_handler(signal_number, stop_by_signal);
  if (in_foreground()) {
    apply_key_mode();
  }
  errno = saved_errno;
}

// A signal the user's shell ignores (nohup, a background job) stays ignored.
bool is_ignored(int signal_number) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

bool enter_key_mode() noexcept {
  terminal_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_fd == no_terminal) {
    return false;
  }
  if (tcgetattr(terminal_fd, &user_settings) != 0) {
    close(terminal_fd);
    terminal_fd = no_terminal;
    return false;
  }
  key_settings = user_settings;
  // Keys come one at a time as they are pressed, without echo. Everything
  // else stays the user's: ISIG keeps Ctrl-C and Ctrl-Z working, OPOST and
  // ONLCR keep the output's line ends, the input flags keep their mapping.
  key_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // A read waits for one key, however long it takes: no timeout.
  key_settings.c_cc[VMIN] = 1;
  key_settings.c_cc[VTIME] = 0;

  // atexit fails only when its table is full, and this is its first entry.
  static_cast<void>(std::atexit(give_back_terminal));
  for (const int signal_number : ending_signals) {
    if (!is_ignored(signal_number)) {
      install_handler(signal_number, end_by_signal);
    }
  }
  for (const int signal_number : stopping_signals) {
    if (!is_ignored(signal_number)) {
      install_handler(signal_number, stop_by_signal);
    }
  }
  apply_key_mode();
  return true;
}

// Key mode starts before main, so no key pressed while the first menu is
// being written is echoed.
const bool has_terminal = enter_key_mode();

}  // namespace

int read_key() {
  while (has_terminal && !input_ended) {
    unsigned char code = 0;
    const ssize_t count = read(terminal_fd, &code, 1);
    if (count == 1) {
      return code;
    }
    // Zero or an error other than an interrupted wait: the terminal has
    // hung up, and no key will ever come again.
    if (count == 0 || errno != EINTR) {
      input_ended = true;
    }
  }
  return end_of_input;
}
