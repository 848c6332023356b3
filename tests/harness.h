// Drives the built program as a person at a terminal would: the program runs
// in its own session on a pseudo-terminal, in the foreground like a job of an
// interactive shell; keys are typed on the terminal's master side; standard
// output and standard error go to pipes so that their exact bytes can be read.
#pragma once

#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The build under test and what differs between builds.
struct Program {
  std::vector<std::string> command;
  // What one newline of the program reaches a pipe as.
  std::string line_end = "\n";
  // Keys reach the program through wine's console, which reads them from its
  // standard input rather than from /dev/tty, turns a terminal's escape
  // sequences into Windows key codes, and holds a lone ESC until the next
  // key to see whether a sequence follows.
  bool through_wine = false;
};

const Program& program();
void set_program(Program given);

// Turns "\n" in an expected text into the program's line end.
std::string with_line_ends(std::string_view text);

// How long a wait for output may take before the test fails. Waits end as
// soon as what they wait for arrives; wine takes seconds to start a prefix.
constexpr std::chrono::seconds generous_deadline{120};

struct Exit {
  int status = -1;
  std::optional<termios> terminal_after;  // as the shell found the terminal
  bool exited() const;
  // Whether the program exited by itself with this status.
  testing::AssertionResult exited_with(int expected_code) const;
  int code() const;
  bool signalled() const;
  int signal() const;
};

// What happens to the program, as the stand-in shell reports it; the status
// of started is the program's pid, the others carry its wait status.
enum class Event : char { started = 'P', stopped = 'S', ended = 'E' };

enum class Input { null_device, file };

struct Options {
  bool with_terminal = true;
  // Started as with `countdown &`: the shell keeps the terminal.
  bool in_background = false;
  Input input = Input::null_device;
  std::string input_text;  // standard input's contents, for Input::file
};

class Session {
 public:
  explicit Session(Options options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Types keys on the terminal.
  void press(std::string_view keys);
  // Reads standard output until it ends with `text` (after line-end
  // translation); fails the test after the deadline.
  bool wait_for_output_ending(std::string_view text);
  // Reads standard output until it holds `text` anywhere.
  bool wait_for_output_holding(std::string_view text);
  const std::string& output() const { return output_; }
  std::string error_output();
  // Everything that appeared on the terminal itself (echoes, for instance).
  std::string terminal_text();

  termios terminal_settings() const;
  // Waits until the terminal is in key mode. The POSIX build sets it before
  // it writes anything; wine sets it only when the program first reads, and
  // until then the terminal echoes what is typed.
  bool wait_for_key_mode();
  termios initial_settings() const { return initial_; }

  int pid() const { return program_pid_; }
  void send_signal(int signal_number) const;
  void hang_up();
  // Stops reading standard output, as a reader that goes away does.
  void close_output();
  // Job control, as a shell does it: wait until the program has stopped
  // (the shell then has the terminal back), then continue it in the
  // foreground.
  std::optional<termios> wait_until_stopped();
  void continue_in_foreground() const;

  // Waits for the end and reads the rest of the output.
  Exit wait_for_exit();

 private:
  bool pump_until(bool (*done)(const Session&, std::string_view),
                  std::string_view text);
  // Reads what the program has written; says whether a report is waiting.
  bool read_available(int timeout_ms, bool with_report = false);
  bool read_report(Event expected, int& status,
                   std::optional<termios>& settings);

  int master_ = -1;
  int out_ = -1;
  int err_ = -1;
  int report_ = -1;
  int command_ = -1;
  int shell_pid_ = -1;
  int program_pid_ = -1;
  bool finished_ = false;
  termios initial_{};
  std::string output_;
  std::string errors_;
  std::string terminal_;
};

// Names a test after the row of its table: rows have a member called name.
template <typename Row>
std::string name_of_row(const testing::TestParamInfo<Row>& info) {
  const Row& row = info.param;
  return row.name;
}

// Texts of the game, with "\n" line ends.
std::string menu_text();
std::string countdown_text(int length);
std::string farewell_text();
// One whole game up to the decision: the menu, then the countdown.
std::string game_text(int length);
