// Keys on POSIX terminals: read from the controlling terminal in key mode
// (no echo, no line editing) while the program is the terminal's foreground
// job, with the user's settings given back whenever it stops or ends.
#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
// POSIX's sigaction and sigprocmask are declared here, not in <csignal>.
#include <signal.h>  // NOLINT(modernize-deprecated-headers)
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr int no_terminal = -1;
constexpr int escape = 0x1b;

// What take_key gives when a signal or a move to the background ended the
// wait before a key came.
constexpr int no_key_yet = -2;

// Set before main, never changed afterwards. The descriptor is the
// program's own open of the terminal, non-blocking so that taking what is
// queued never waits; standard output is not affected.
int terminal_fd = no_terminal;

// The user's settings and the key mode made from them. Read again at every
// continue, since the user may change them while the game is stopped.
// Handlers block each other, and the exit path blocks them all.
termios user_settings{};
termios key_settings{};
volatile sig_atomic_t key_mode_wanted = 0;

// Counts continues, so that a stop that never happened (the stopping
// signal ignored, blocked, or discarded for an orphaned job) can be told
// from one that did.
volatile sig_atomic_t continues = 0;

// Changed by read_key as it goes.
bool input_ended = false;
int last_code = end_of_input;

// Keys that were queued on the terminal when the game was stopped, taken out
// before the shell gets the terminal so that none of them reach the shell,
// and handed out first afterwards. Filled by the stop handler only; read_key
// blocks the stopping signals while it takes from it. Room for what the
// terminal queues (4096 codes) at four stops in a row without a key read.
constexpr std::size_t store_size = 16384;
unsigned char stored[store_size];
std::size_t stored_begin = 0;
std::size_t stored_end = 0;

// Signals whose default action ends the process: the terminal is given back
// first, then the signal is handed on to that default action.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM,
    SIGXCPU,   SIGXFSZ, SIGPROF, SIGSYS,  SIGIO,   SIGVTALRM,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Signals that stop the process for job control: the shell gets the user's
// settings while the program is stopped.
constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Every signal handled here. Each handler blocks all of them, so that no
// handler runs inside another; the stopping ones among them also keep a
// handler from being stopped half-way through setting the terminal.
sigset_t handled_signals;
sigset_t stopping_set;

bool in_foreground() {
  const pid_t foreground = tcgetpgrp(terminal_fd);
  return foreground >= 0 && foreground == getpgrp();
}

// The terminal is set only by its foreground job: in the background the
// terminal is the shell's, and with SIGTTOU blocked, as it is in handlers,
// the kernel would let the change through instead of stopping the program.
// TCSANOW, neither waiting for the output nor flushing: the output may be
// held by the terminal, and keys typed ahead must not be thrown away.
void set_terminal(const termios& settings) {
  if (in_foreground()) {
    tcsetattr(terminal_fd, TCSANOW, &settings);
  }
}

void give_back_terminal() { set_terminal(user_settings); }

bool same_settings(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag ||
      a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag) {
    return false;
  }
  return std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

termios key_mode_of(const termios& user) {
  termios key = user;
  // Keys come one at a time as they are pressed, without echo. Everything
  // else stays the user's: ISIG keeps Ctrl-C and Ctrl-Z working, OPOST and
  // ONLCR keep the output's line ends, the input flags keep their mapping.
  key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // A stop must not throw away the keys typed ahead, nor the countdown on
  // its way to the screen. Ctrl-C and Ctrl-\ still empty the queues, in
  // their handler.
  key.c_lflag |= NOFLSH;
  // A read waits for one key, however long it takes: no timeout.
  key.c_cc[VMIN] = 1;
  key.c_cc[VTIME] = 0;
  return key;
}

// After a stop the terminal holds the user's settings as they are now,
// changed perhaps while the game was stopped; unless it still holds the
// program's own key mode, when the shell left it untouched.
void resume_key_mode() {
  termios current{};
  if (!in_foreground() || tcgetattr(terminal_fd, &current) != 0) {
    return;
  }
  if (!same_settings(current, key_settings)) {
    user_settings = current;
    key_settings = key_mode_of(current);
  }
  set_terminal(key_settings);
}

// Moves what is queued on the terminal into the store, as far as it has
// room; the descriptor never blocks.
void stash_queued_keys() {
  int queued = 0;
  while (stored_end < store_size &&
         ioctl(terminal_fd, FIONREAD, &queued) == 0 && queued > 0) {
    const std::size_t room = store_size - stored_end;
    const ssize_t count =
        read(terminal_fd, stored + stored_end,
             std::min(room, static_cast<std::size_t>(queued)));
    if (count <= 0) {
      return;
    }
    stored_end += static_cast<std::size_t>(count);
  }
}

void set_default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void install_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = handled_signals;
  // A write to standard output that a stop interrupts goes on after it,
  // rather than failing and losing part of the countdown.
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

void end_by_signal(int signal_number) {
  // With NOFLSH these keys would leave the queues as they are; they empty
  // them, as they do for every other program.
  if ((signal_number == SIGINT || signal_number == SIGQUIT) &&
      in_foreground()) {
    tcflush(terminal_fd, TCIOFLUSH);
  }
  give_back_terminal();
  set_default_action(signal_number);
  // The signal is blocked while this handler runs, so it stays pending and
  // takes its default action the moment the handler returns. raise fails
  // only for a signal that does not exist.
  static_cast<void>(raise(signal_number));
}

void stop_by_signal(int signal_number) {
  const int saved_errno = errno;
  if (in_foreground()) {
    stash_queued_keys();
    give_back_terminal();
  }
  set_default_action(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  // The process stops here and goes on when it is continued; for an orphaned
  // job the kernel discards the signal and it goes on at once, with no
  // SIGCONT to follow, so key mode is resumed here as well.
  static_cast<void>(raise(signal_number));
  install_handler(signal_number, stop_by_signal);
  resume_key_mode();
  errno = saved_errno;
}

// Also after SIGSTOP, which no handler sees, and after `kill -CONT`.
void continue_game(int /*signal_number*/) {
  const int saved_errno = errno;
  continues = continues + 1;
  if (key_mode_wanted != 0) {
    resume_key_mode();
  }
  errno = saved_errno;
}

// Waits, stopped as a job that reads in the background is, until the
// program's process group is the terminal's foreground group. False when
// that can never happen: the terminal is gone, or the stop did not happen.
bool wait_for_foreground() {
  for (;;) {
    const pid_t foreground = tcgetpgrp(terminal_fd);
    if (foreground < 0) {
      return false;
    }
    if (foreground == getpgrp()) {
      return true;
    }
    const sig_atomic_t seen = continues;
    kill(0, SIGTTIN);
    if (continues == seen) {
      return false;
    }
  }
}

// A signal the user's shell ignores (nohup, a background job) stays ignored.
bool is_ignored(int signal_number) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

// The oldest stored key, or no_key_yet when the store is empty. Once all is
// taken the store starts again from its beginning.
int take_stored_code() {
  if (stored_begin == stored_end) {
    return no_key_yet;
  }
  const int code = stored[stored_begin++];
  if (stored_begin == stored_end) {
    stored_begin = 0;
    stored_end = 0;
  }
  return code;
}

int next_arrived_code() {
  const int stored_code = take_stored_code();
  if (stored_code != no_key_yet) {
    return stored_code;
  }
  unsigned char code = 0;
  if (read(terminal_fd, &code, 1) == 1) {
    return code;
  }
  return end_of_input;
}

// Reads the codes, already arrived, that complete a key of several codes
// begun by `first`: ESC [ and its parameters up to a final byte, ESC O and
// one more code, ESC and any other code (a key with Alt), or a UTF-8
// character. Keys after it are left alone.
void take_rest_of_key(int first) {
  int remaining = 0;
  if (first == escape) {
    const int second = next_arrived_code();
    if (second == '[') {
      int code = 0;
      do {
        code = next_arrived_code();
      } while (code != end_of_input && (code < 0x40 || code > 0x7e));
      return;
    }
    remaining = second == 'O' ? 1 : 0;
  } else if ((first & 0xe0) == 0xc0) {
    remaining = 1;
  } else if ((first & 0xf0) == 0xe0) {
    remaining = 2;
  } else if ((first & 0xf8) == 0xf0) {
    remaining = 3;
  }
  for (; remaining > 0 && next_arrived_code() != end_of_input; --remaining) {
  }
}

// At the end of the game the rest of the last key is taken too, so that
// none of it reaches the shell, which would run it as a command.
void leave_key_mode() {
  sigprocmask(SIG_BLOCK, &handled_signals, nullptr);
  key_mode_wanted = 0;
  if (!input_ended && in_foreground()) {
    take_rest_of_key(last_code);
  }
  give_back_terminal();
}

bool enter_key_mode() noexcept {
  sigemptyset(&handled_signals);
  sigemptyset(&stopping_set);
  for (const int signal_number : ending_signals) {
    sigaddset(&handled_signals, signal_number);
  }
  for (const int signal_number : stopping_signals) {
    sigaddset(&handled_signals, signal_number);
    sigaddset(&stopping_set, signal_number);
  }
  sigaddset(&handled_signals, SIGCONT);

  terminal_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (terminal_fd == no_terminal) {
    return false;
  }
  // Installed whatever its disposition: ignoring SIGCONT never keeps a
  // process from being continued, only from hearing of it.
  install_handler(SIGCONT, continue_game);
  // The user's settings are read only in the foreground: in the background
  // the terminal holds whatever the shell's line editor has set.
  if (!wait_for_foreground() || tcgetattr(terminal_fd, &user_settings) != 0) {
    close(terminal_fd);
    terminal_fd = no_terminal;
    return false;
  }
  key_settings = key_mode_of(user_settings);

  // atexit fails only when its table is full, which it is not this early.
  static_cast<void>(std::atexit(leave_key_mode));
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
  key_mode_wanted = 1;
  set_terminal(key_settings);
  return true;
}

// Key mode starts before main, so no key pressed while the first menu is
// being written is echoed.
const bool has_terminal = enter_key_mode();

// One key from the store or the terminal; end_of_input once the terminal has
// hung up; no_key_yet when a signal ended the wait first. The stopping
// signals come in only while it waits in ppoll, so a key that their handler
// moves into the store is never missed by a read already under way.
int take_key() {
  sigset_t waiting;
  sigprocmask(SIG_BLOCK, &stopping_set, &waiting);
  int code = take_stored_code();
  if (code == no_key_yet) {
    pollfd terminal{terminal_fd, POLLIN, 0};
    if (ppoll(&terminal, 1, nullptr, &waiting) == 1 && in_foreground()) {
      unsigned char byte = 0;
      const ssize_t count = read(terminal_fd, &byte, 1);
      if (count == 1) {
        code = byte;
      } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
        code = end_of_input;
      }
    }
  }
  sigprocmask(SIG_SETMASK, &waiting, nullptr);
  return code;
}

}  // namespace

int read_key() {
  while (has_terminal && !input_ended) {
    if (!wait_for_foreground()) {
      input_ended = true;
      break;
    }
    const int code = take_key();
    if (code == end_of_input) {
      input_ended = true;
    } else if (code != no_key_yet) {
      last_code = code;
      return code;
    }
  }
  return end_of_input;
}
