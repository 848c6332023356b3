#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// What the stand-in shell tells the test about the program.
struct Report {
  Event kind;
  int status;
  bool has_settings;
  termios settings;
};

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
}

// How the stand-in shell starts the program: the terminal (-1 for none), the
// pipe ends both of them use, and whether the program starts as a job in
// the background.
struct Child {
  int terminal;
  int input;
  int out;
  int err;
  int report;
  int command;
  bool in_background;
};

void send_report(const Child& ends, Event kind, int status) {
  Report report{};
  report.kind = kind;
  report.status = status;
  report.has_settings =
      ends.terminal >= 0 && tcgetattr(ends.terminal, &report.settings) == 0;
  // One write below PIPE_BUF arrives whole.
  [[maybe_unused]] const ssize_t written =
      write(ends.report, &report, sizeof report);
}

[[noreturn]] void run_program(const Child& ends) {
  setpgid(0, 0);
  if (ends.terminal >= 0 && !ends.in_background) {
    tcsetpgrp(ends.terminal, getpid());
  }
  // Start as a fresh job does: default signal actions, nothing blocked.
  // Setting the action fails for SIGKILL and SIGSTOP, which are left as
  // they are anyway.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    static_cast<void>(signal(signal_number, SIG_DFL));
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ctrl-\ ends the program with a core dump; keep it out of the tree.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);

  dup2(ends.input, STDIN_FILENO);
  dup2(ends.out, STDOUT_FILENO);
  dup2(ends.err, STDERR_FILENO);
  closefrom(STDERR_FILENO + 1);

  std::vector<char*> argv(program().command.size() + 1, nullptr);
  std::transform(
      program().command.begin(), program().command.end(), argv.begin(),
      [](const std::string& word) { return const_cast<char*>(word.c_str()); });
  execvp(argv[0], argv.data());
  _exit(127);
}

// The session leader: owns the terminal as an interactive shell does, runs
// the program as its foreground job and reports what happens to it.
[[noreturn]] void run_shell(const Child& ends) {
  setsid();
  if (ends.terminal >= 0) {
    ioctl(ends.terminal, TIOCSCTTY, 0);
  }
  // Like a shell: taking the terminal back while in the background, and the
  // hang-up of the terminal, must not stop or end it.
  static_cast<void>(signal(SIGTTOU, SIG_IGN));
  static_cast<void>(signal(SIGHUP, SIG_IGN));

  const pid_t job = fork();
  if (job == 0) {
    run_program(ends);
  }
  setpgid(job, job);
  if (ends.terminal >= 0 && !ends.in_background) {
    tcsetpgrp(ends.terminal, job);
  }
  close(ends.input);
  close(ends.out);
  close(ends.err);
  send_report(ends, Event::started, job);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) < 0) {
      if (errno == EINTR) {
        continue;
      }
      _exit(1);
    }
    if (WIFSTOPPED(status)) {
      tcsetpgrp(ends.terminal, getpgrp());
      send_report(ends, Event::stopped, status);
      char order = 0;
      if (read(ends.command, &order, 1) != 1) {
        kill(-job, SIGKILL);
        _exit(1);
      }
      tcsetpgrp(ends.terminal, job);
      kill(-job, SIGCONT);
      continue;
    }
    send_report(ends, Event::ended, status);
    _exit(0);
  }
}

bool ends_with(const Session& session, std::string_view text) {
  const std::string& out = session.output();
  return out.size() >= text.size() &&
         out.compare(out.size() - text.size(), text.size(), text) == 0;
}

bool holds(const Session& session, std::string_view text) {
  return session.output().find(text) != std::string::npos;
}

bool read_into(int& fd, std::string& into) {
  char buffer[65536];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  if (count > 0) {
    into.append(buffer, static_cast<std::size_t>(count));
    return true;
  }
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
    return true;
  }
  // End of file, or EIO once nobody holds the terminal any more.
  close(fd);
  fd = -1;
  return false;
}

Program& given_program() {
  static Program given;
  return given;
}

}  // namespace

const Program& program() { return given_program(); }
void set_program(Program given) { given_program() = std::move(given); }

std::string with_line_ends(std::string_view text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') {
      converted += program().line_end;
    } else {
      converted += c;
    }
  }
  return converted;
}

bool Exit::exited() const { return WIFEXITED(status); }

testing::AssertionResult Exit::exited_with(int expected_code) const {
  if (!exited()) {
    return testing::AssertionFailure()
           << "the program did not exit by itself; wait status " << status;
  }
  if (code() != expected_code) {
    return testing::AssertionFailure() << "exit status " << code();
  }
  return testing::AssertionSuccess();
}
int Exit::code() const { return WEXITSTATUS(status); }
bool Exit::signalled() const { return WIFSIGNALED(status); }
int Exit::signal() const { return WTERMSIG(status); }

Session::Session(Options options) {
  int terminal = -1;
  check(openpty(&master_, &terminal, nullptr, nullptr, nullptr) == 0,
        "openpty");
  check(tcgetattr(master_, &initial_) == 0, "tcgetattr");

  int out[2];
  int err[2];
  int report[2];
  int command[2];
  int input[2];
  check(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0 &&
            pipe2(report, O_CLOEXEC) == 0 && pipe2(command, O_CLOEXEC) == 0,
        "pipe");
  int input_fd = -1;
  if (options.input == Input::null_device) {
    input_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  } else {
    check(pipe2(input, O_CLOEXEC) == 0, "pipe");
    // Small enough for the pipe's buffer, so this write cannot block.
    check(
        write(input[1], options.input_text.data(), options.input_text.size()) ==
            static_cast<ssize_t>(options.input_text.size()),
        "write");
    close(input[1]);
    input_fd = input[0];
  }
  if (program().through_wine && options.with_terminal) {
    close(input_fd);
    input_fd = dup(terminal);
  }

  shell_pid_ = fork();
  check(shell_pid_ >= 0, "fork");
  if (shell_pid_ == 0) {
    // Only the program may hold the ends it writes to, so that it sees the
    // reader of its output go away.
    for (const int test_end :
         {master_, out[0], err[0], report[0], command[1]}) {
      close(test_end);
    }
    run_shell(Child{options.with_terminal ? terminal : -1, input_fd, out[1],
                    err[1], report[1], command[0], options.in_background});
  }
  close(terminal);
  close(input_fd);
  close(out[1]);
  close(err[1]);
  close(report[1]);
  close(command[0]);
  out_ = out[0];
  err_ = err[0];
  report_ = report[0];
  command_ = command[1];
  for (const int fd : {master_, out_, err_}) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  std::optional<termios> unused;
  check(read_report(Event::started, program_pid_, unused), "start");
}

Session::~Session() {
  if (!finished_) {
    kill(-program_pid_, SIGKILL);
    kill(shell_pid_, SIGKILL);
  }
  waitpid(shell_pid_, nullptr, 0);
  for (const int fd : {master_, out_, err_, report_, command_}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

void Session::press(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t count = write(master_, keys.data(), keys.size());
    if (count > 0) {
      keys.remove_prefix(static_cast<std::size_t>(count));
    } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
      FAIL() << "typing on the terminal: " << std::strerror(errno);
    } else {
      // The terminal's input queue is full: let the program catch up.
      read_available(10);
    }
  }
}

bool Session::read_available(int timeout_ms, bool with_report) {
  pollfd fds[4] = {{out_, POLLIN, 0},
                   {err_, POLLIN, 0},
                   {master_, POLLIN, 0},
                   {with_report ? report_ : -1, POLLIN, 0}};
  if (poll(fds, 4, timeout_ms) <= 0) {
    return false;
  }
  if (fds[0].revents != 0) {
    read_into(out_, output_);
  }
  if (fds[1].revents != 0) {
    read_into(err_, errors_);
  }
  if (fds[2].revents != 0) {
    read_into(master_, terminal_);
  }
  return fds[3].revents != 0;
}

bool Session::pump_until(bool (*done)(const Session&, std::string_view),
                         std::string_view text) {
  const std::string expected = with_line_ends(text);
  const auto deadline = Clock::now() + generous_deadline;
  while (!done(*this, expected)) {
    if (Clock::now() > deadline || (out_ < 0)) {
      ADD_FAILURE() << "no output ending in or holding\n"
                    << expected.substr(0, 200) << "\nafter\n"
                    << output_.substr(
                           output_.size() > 400 ? output_.size() - 400 : 0);
      return false;
    }
    read_available(100);
  }
  return true;
}

bool Session::wait_for_output_ending(std::string_view text) {
  return pump_until(ends_with, text);
}

bool Session::wait_for_output_holding(std::string_view text) {
  return pump_until(holds, text);
}

std::string Session::error_output() {
  read_available(0);
  return errors_;
}

std::string Session::terminal_text() {
  read_available(0);
  return terminal_;
}

termios Session::terminal_settings() const {
  termios settings{};
  // On Linux the master side reads the settings of the terminal's slave side.
  tcgetattr(master_, &settings);
  return settings;
}

bool Session::wait_for_key_mode() {
  const auto deadline = Clock::now() + generous_deadline;
  while ((terminal_settings().c_lflag & (ICANON | ECHO)) != 0) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "the terminal never went into key mode";
      return false;
    }
    read_available(10);
  }
  return true;
}

void Session::send_signal(int signal_number) const {
  kill(program_pid_, signal_number);
}

void Session::hang_up() {
  read_available(0);
  close(master_);
  master_ = -1;
}

void Session::close_output() {
  close(out_);
  out_ = -1;
}

bool Session::read_report(Event expected, int& status,
                          std::optional<termios>& settings) {
  const auto deadline = Clock::now() + generous_deadline;
  while (Clock::now() < deadline) {
    // Keep the pipes flowing meanwhile, so that a program blocked on full
    // output can get on to the point being waited for.
    if (read_available(100, true)) {
      Report report{};
      if (read(report_, &report, sizeof report) !=
          static_cast<ssize_t>(sizeof report)) {
        return false;
      }
      if (report.kind != expected) {
        ADD_FAILURE() << "expected report " << static_cast<char>(expected)
                      << ", got " << static_cast<char>(report.kind);
        return false;
      }
      status = report.status;
      settings.reset();
      if (report.has_settings) {
        settings = report.settings;
      }
      return true;
    }
  }
  ADD_FAILURE() << "the program did not reach '" << static_cast<char>(expected)
                << "' in time";
  return false;
}

std::optional<termios> Session::wait_until_stopped() {
  int status = 0;
  std::optional<termios> settings;
  read_report(Event::stopped, status, settings);
  return settings;
}

void Session::continue_in_foreground() const {
  const char order = 'f';
  check(write(command_, &order, 1) == 1, "write");
}

Exit Session::wait_for_exit() {
  Exit result;
  if (!read_report(Event::ended, result.status, result.terminal_after)) {
    return result;
  }
  finished_ = true;
  // The program is gone; what it wrote is all in the pipes now.
  const auto deadline = Clock::now() + generous_deadline;
  while ((out_ >= 0 || err_ >= 0) && Clock::now() < deadline) {
    read_available(100);
  }
  while (master_ >= 0 && read_into(master_, terminal_)) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) {
      break;
    }
  }
  return result;
}

std::string menu_text() {
  return "Press 1-6\n\n1) 50\n2) 200\n3) 500\n4) 1000\n5) 5000\n6) 10000\n"
         "7) 20000\n";
}

std::string countdown_text(int length) {
  std::string text;
  for (int counter = length; counter > 0; --counter) {
    text += std::to_string(counter) + "... ";
  }
  return text + "Boom! :D\n\n(A)gain\n(Q)uit\n";
}

std::string farewell_text() { return "Press any key to continue ...\n"; }

std::string game_text(int length) {
  return menu_text() + countdown_text(length);
}
