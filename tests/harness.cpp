#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// What the stand-in shell tells the test: 'P' started (status: the pid),
// 'S' stopped and 'E' ended (status: the wait status), 'D' done with an
// order. One write below PIPE_BUF arrives whole.
struct Report {
  char kind;
  int status;
  bool has_settings;
  termios settings;
  int queued_count;
  char queued[512];
};

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
}

// How the stand-in shell starts the program: the terminal (-1 for none), the
// ends that the program's standard streams and the shell use, and whether
// the program starts as a job in the background.
struct Child {
  int terminal;
  int input;
  int out;
  int err;
  int report;
  int command;
  bool in_background;
  bool stops_ignored;
};

void send_report(const Child& ends, Report report) {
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
  if (ends.stops_ignored) {
    for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
      static_cast<void>(signal(stop, SIG_IGN));
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Signals that dump core must not fill the tree with cores.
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

// The stand-in's terminal work, as bash with readline does it.
class Shell {
 public:
  explicit Shell(const Child& ends) : ends_(ends) {
    has_terminal_ = ends.terminal >= 0 && tcgetattr(ends.terminal, &own_) == 0;
  }

  // Back at the prompt: the terminal to the shell, the line editor's mode.
  void to_prompt() {
    if (has_terminal_) {
      tcsetpgrp(ends_.terminal, getpgrp());
      const termios editing = line_editor_mode_of(own_);
      tcsetattr(ends_.terminal, TCSANOW, &editing);
    }
  }
  void set_own_settings() {
    if (has_terminal_) {
      tcsetattr(ends_.terminal, TCSANOW, &own_);
    }
  }
  // What the job left, before the shell changes anything.
  Report found() const {
    Report report{};
    report.has_settings =
        has_terminal_ && tcgetattr(ends_.terminal, &report.settings) == 0;
    return report;
  }
  // Whatever the line editor, now in raw mode, finds to read.
  void read_queue(Report& report) const {
    int queued = 0;
    if (!has_terminal_ || ioctl(ends_.terminal, FIONREAD, &queued) != 0 ||
        queued <= 0) {
      return;
    }
    const ssize_t count =
        read(ends_.terminal, report.queued,
             std::min(sizeof report.queued, static_cast<std::size_t>(queued)));
    report.queued_count = static_cast<int>(std::max<ssize_t>(count, 0));
  }
  // A job that exits leaves settings that the shell keeps as its own, so
  // that stty works; after a signal or a stop it sets its own again.
  void after_job(Report& report, bool exited) {
    if (exited && report.has_settings) {
      own_ = report.settings;
    } else {
      set_own_settings();
    }
    to_prompt();
    read_queue(report);
  }
  void turn_off_ixon() {
    own_.c_iflag &= ~static_cast<tcflag_t>(IXON);
    to_prompt();
  }
  void bring_forward(pid_t job) {
    set_own_settings();
    if (has_terminal_) {
      tcsetpgrp(ends_.terminal, job);
    }
    kill(-job, SIGCONT);
  }

 private:
  const Child& ends_;
  bool has_terminal_ = false;
  termios own_{};
};

// The session leader: owns the terminal as an interactive shell does, runs
// the program as its job and reports what happens to it.
[[noreturn]] void run_shell(const Child& ends) {
  setsid();
  if (ends.terminal >= 0) {
    ioctl(ends.terminal, TIOCSCTTY, 0);
  }
  // Like a shell: taking the terminal back while in the background, and the
  // hang-up of the terminal, must not stop or end it.
  static_cast<void>(signal(SIGTTOU, SIG_IGN));
  static_cast<void>(signal(SIGHUP, SIG_IGN));
  Shell shell(ends);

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
  if (ends.in_background) {
    shell.to_prompt();
  }
  Report started = shell.found();
  started.kind = 'P';
  started.status = job;
  send_report(ends, started);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) < 0) {
      if (errno == EINTR) {
        continue;
      }
      _exit(1);
    }
    Report report = shell.found();
    report.kind = WIFSTOPPED(status) ? 'S' : 'E';
    report.status = status;
    shell.after_job(report, WIFEXITED(status));
    send_report(ends, report);
    if (!WIFSTOPPED(status)) {
      _exit(0);
    }
    for (char order = 0; order != 'f' && order != 'k';) {
      if (read(ends.command, &order, 1) != 1) {
        kill(-job, SIGKILL);
        _exit(1);
      }
      if (order == 'i') {
        shell.turn_off_ixon();
      } else if (order == 'f') {
        shell.bring_forward(job);
      } else if (order == 'k') {
        kill(-job, SIGTERM);
        kill(-job, SIGCONT);
      }
      Report done = shell.found();
      done.kind = 'D';
      send_report(ends, done);
    }
  }
}

// Reads what is there; false once the other side is gone.
bool read_into(int& fd, std::string& into, bool& arrived) {
  char buffer[65536];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  if (count > 0) {
    into.append(buffer, static_cast<std::size_t>(count));
    arrived = true;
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

bool ends_with(const std::string& text, std::string_view end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string replace_line_ends(std::string_view text, std::string_view end) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') {
      converted += end;
    } else {
      converted += c;
    }
  }
  return converted;
}

std::string tail_of(const std::string& text) {
  return text.substr(text.size() > 400 ? text.size() - 400 : 0);
}

// The system call a process is in, from /proc: its number, or -1 while it
// runs.
long system_call_of(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(file >> number)) {
    return -1;
  }
  return number;
}

Program& given_program() {
  static Program given;
  return given;
}

}  // namespace

const Program& program() { return given_program(); }
void set_program(Program given) { given_program() = std::move(given); }

std::string with_line_ends(std::string_view text) {
  return replace_line_ends(text, program().line_end);
}

std::string as_on_terminal(std::string_view text) {
  return replace_line_ends(text, "\r\n");
}

std::chrono::seconds silence_limit() {
  return std::chrono::seconds(program().through_wine ? 120 : 10);
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios line_editor_mode_of(termios settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  settings.c_cc[VSUSP] = _POSIX_VDISABLE;
  settings.c_cc[VQUIT] = _POSIX_VDISABLE;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

bool Exit::exited() const { return WIFEXITED(status); }

testing::AssertionResult Exit::exited_with(int expected_code) const {
  if (!exited()) {
    return testing::AssertionFailure()
           << "the program did not exit by itself; wait status " << status;
  }
  if (WEXITSTATUS(status) != expected_code) {
    return testing::AssertionFailure() << "exit status " << WEXITSTATUS(status);
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult Exit::ended_by(int expected_signal) const {
  if (!WIFSIGNALED(status)) {
    return testing::AssertionFailure()
           << "no signal ended the program; wait status " << status;
  }
  if (WTERMSIG(status) != expected_signal) {
    return testing::AssertionFailure()
           << "ended by signal " << WTERMSIG(status);
  }
  return testing::AssertionSuccess();
}

Session::Session(const Options& options) {
  try {
    start(options);
  } catch (...) {
    release();
    throw;
  }
}

void Session::start(const Options& options) {
  // The ends that go to the stand-in shell and the program; the test closes
  // its copies once they are forked, or on a failure before.
  std::vector<int> child_ends;
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (const int fd : fds) {
        close(fd);
      }
    }
  } closer{child_ends};
  const auto make_pipe = [&child_ends](int& ours, bool ours_reads) {
    int ends[2];
    check(pipe2(ends, O_CLOEXEC) == 0, "pipe");
    ours = ends[ours_reads ? 0 : 1];
    child_ends.push_back(ends[ours_reads ? 1 : 0]);
    return child_ends.back();
  };

  int terminal = -1;
  check(openpty(&master_, &terminal, nullptr, nullptr, nullptr) == 0,
        "openpty");
  child_ends.push_back(terminal);
  check(tcgetattr(master_, &initial_) == 0, "tcgetattr");

  Child ends{};
  ends.terminal = options.with_terminal ? terminal : -1;
  ends.in_background = options.in_background;
  ends.stops_ignored = options.stops_ignored;
  if (options.output == Output::pipe) {
    ends.out = make_pipe(out_, true);
  } else {
    ends.out = options.output == Output::terminal
                   ? dup(terminal)
                   : open("/dev/full", O_WRONLY | O_CLOEXEC);
    check(ends.out >= 0, "standard output");
    child_ends.push_back(ends.out);
  }
  ends.err = make_pipe(err_, true);
  ends.report = make_pipe(report_, true);
  ends.command = make_pipe(command_, false);
  if (program().through_wine && options.with_terminal) {
    ends.input = dup(terminal);
  } else if (options.input == Input::null_device) {
    ends.input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  } else {
    int writer = -1;
    ends.input = make_pipe(writer, false);
    // Small enough for the pipe's buffer, so this write cannot block.
    const ssize_t written =
        write(writer, options.input_text.data(), options.input_text.size());
    close(writer);
    check(written == static_cast<ssize_t>(options.input_text.size()), "write");
  }
  check(ends.input >= 0, "standard input");
  if (std::find(child_ends.begin(), child_ends.end(), ends.input) ==
      child_ends.end()) {
    child_ends.push_back(ends.input);
  }

  shell_pid_ = fork();
  check(shell_pid_ >= 0, "fork");
  if (shell_pid_ == 0) {
    // Only the program may hold the ends it writes to, so that it sees the
    // reader of its output go away.
    for (const int test_end : {master_, out_, err_, report_, command_}) {
      if (test_end >= 0) {
        close(test_end);
      }
    }
    run_shell(ends);
  }
  for (const int fd : {master_, out_, err_}) {
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  Found unused;
  if (!read_report('P', program_pid_, unused)) {
    throw std::runtime_error("the stand-in shell did not start the program");
  }
}

void Session::release() {
  if (shell_pid_ > 0) {
    if (!finished_) {
      if (program_pid_ > 0) {
        kill(-program_pid_, SIGKILL);
      }
      kill(shell_pid_, SIGKILL);
    }
    waitpid(shell_pid_, nullptr, 0);
    shell_pid_ = -1;
  }
  for (int* fd : {&master_, &out_, &err_, &report_, &command_}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
}

Session::~Session() { release(); }

bool Session::read_available(int timeout_ms, bool with_report) {
  pollfd fds[4] = {{out_, POLLIN, 0},
                   {err_, POLLIN, 0},
                   {holding_terminal_ ? -1 : master_, POLLIN, 0},
                   {with_report ? report_ : -1, POLLIN, 0}};
  if (poll(fds, 4, timeout_ms) <= 0) {
    return false;
  }
  bool arrived = false;
  if (fds[0].revents != 0) {
    read_into(out_, output_, arrived);
  }
  if (fds[1].revents != 0) {
    read_into(err_, errors_, arrived);
  }
  if (fds[2].revents != 0) {
    read_into(master_, terminal_, arrived);
  }
  if (arrived) {
    last_arrival_ = Clock::now();
  }
  return fds[3].revents != 0;
}

bool Session::pump(const std::function<bool()>& done, const std::string& what) {
  last_arrival_ = Clock::now();
  while (!done()) {
    if (Clock::now() - last_arrival_ > silence_limit()) {
      ADD_FAILURE() << what << ": nothing came for " << silence_limit().count()
                    << " s; standard output ends with\n"
                    << tail_of(output_) << "\nthe terminal with\n"
                    << tail_of(terminal_) << "\nstandard error\n"
                    << errors_;
      return false;
    }
    report_ready_ = read_available(100, want_report_);
  }
  return true;
}

void Session::press(std::string_view keys) {
  pump(
      [this, &keys] {
        while (!keys.empty()) {
          const ssize_t count = write(master_, keys.data(), keys.size());
          if (count <= 0) {
            // The terminal's input queue is full: let the program catch up.
            return false;
          }
          keys.remove_prefix(static_cast<std::size_t>(count));
          last_arrival_ = Clock::now();
        }
        return true;
      },
      "typing on the terminal");
}

bool Session::wait_for_output(const std::function<bool()>& done,
                              const std::string& what) {
  if (!pump([this, &done] { return done() || out_ < 0; }, what)) {
    return false;
  }
  if (!done()) {
    ADD_FAILURE() << what << ": standard output ended with\n"
                  << tail_of(output_);
    return false;
  }
  return true;
}

bool Session::wait_for_output_ending(std::string_view text) {
  const std::string expected = with_line_ends(text);
  return wait_for_output(
      [this, &expected] { return ends_with(output_, expected); },
      "waiting for output ending in\n" + expected.substr(0, 200));
}

bool Session::wait_for_output_holding(std::string_view text) {
  const std::string expected = with_line_ends(text);
  return wait_for_output(
      [this, &expected] { return output_.find(expected) != std::string::npos; },
      "waiting for output holding\n" + expected);
}

bool Session::wait_for_terminal_ending(std::string_view text) {
  const std::string expected = as_on_terminal(text);
  return pump([this, &expected] { return ends_with(terminal_, expected); },
              "waiting for the terminal to show\n" + expected.substr(0, 200));
}

std::string Session::error_output() {
  read_available(0);
  return errors_;
}

std::string Session::terminal_text() {
  read_available(0);
  return terminal_;
}

bool Session::wait_until_blocked_writing() {
  return pump([this] { return system_call_of(program_pid_) == SYS_write; },
              "waiting for the program to block writing");
}

termios Session::terminal_settings() const {
  termios settings{};
  // On Linux the master side reads the settings of the terminal's slave side.
  tcgetattr(master_, &settings);
  return settings;
}

bool Session::wait_for_key_mode() {
  return pump(
      [this] { return (terminal_settings().c_lflag & (ICANON | ECHO)) == 0; },
      "waiting for key mode");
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

bool Session::read_report(char expected, int& status, Found& found) {
  want_report_ = true;
  report_ready_ = false;
  // Keep the pipes flowing meanwhile, so that a program blocked on full
  // output can get on to the point being waited for.
  const bool ready =
      pump([this] { return report_ready_; },
           std::string("waiting for the stand-in shell's report '") + expected +
               "'");
  want_report_ = false;
  if (!ready) {
    return false;
  }
  Report report{};
  if (read(report_, &report, sizeof report) !=
      static_cast<ssize_t>(sizeof report)) {
    ADD_FAILURE() << "the stand-in shell ended before its report '" << expected
                  << "'; standard error:\n"
                  << errors_;
    return false;
  }
  if (report.kind != expected) {
    ADD_FAILURE() << "expected the report '" << expected << "', got '"
                  << report.kind << "'";
    return false;
  }
  status = report.status;
  found.terminal.reset();
  if (report.has_settings) {
    found.terminal = report.settings;
  }
  found.queued.assign(report.queued,
                      static_cast<std::size_t>(report.queued_count));
  return true;
}

Found Session::wait_until_stopped() {
  int status = 0;
  Found found;
  read_report('S', status, found);
  return found;
}

void Session::order(char command) {
  check(write(command_, &command, 1) == 1, "write");
  int status = 0;
  Found unused;
  read_report('D', status, unused);
}

void Session::continue_in_foreground() { order('f'); }
void Session::turn_off_ixon_at_prompt() { order('i'); }
void Session::kill_job() { order('k'); }

Exit Session::wait_for_exit() {
  Exit result;
  if (!read_report('E', result.status, result.found)) {
    return result;
  }
  finished_ = true;
  holding_terminal_ = false;
  // The program is gone; what it wrote is all in the pipes now.
  pump([this] { return out_ < 0 && err_ < 0; }, "reading the last output");
  while (master_ >= 0) {
    bool arrived = false;
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0 || !read_into(master_, terminal_, arrived)) {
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
