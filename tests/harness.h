// Drives the built program as a person at a terminal would: the program runs
// as a job of a stand-in interactive shell that leads a session on a
// pseudo-terminal; keys are typed on the terminal's master side; standard
// output and standard error go to pipes so that their exact bytes can be
// read, or standard output goes to the terminal itself.
//
// The stand-in does to the terminal what bash with its line editor does:
// while no job is in the foreground it keeps the terminal in the line
// editor's raw mode; it sets its own settings back just before it brings a
// job forward; after a job stops or is killed it sets its own settings
// again, and after a job exits it takes the settings it finds as its own.
#pragma once

#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
// Turns "\n" into what the terminal shows for it, CR LF.
std::string as_on_terminal(std::string_view text);

// How long a wait may go without any output arriving before the test fails.
// Every wait ends as soon as what it waits for is there; wine takes seconds
// to start a prefix and milliseconds for every key.
std::chrono::seconds silence_limit();

bool same_settings(const termios& a, const termios& b);
// The raw mode of the stand-in's line editor: no line editing, no echo, no
// signal keys, CR not mapped, and the stop and quit characters disabled.
termios line_editor_mode_of(termios settings);

// What the stand-in shell found when the program stopped or ended, before
// it touched the terminal itself.
struct Found {
  std::optional<termios> terminal;
  // What was still queued on the terminal, read by the line editor.
  std::string queued;
};

struct Exit {
  int status = -1;
  Found found;
  bool exited() const;
  // Whether the program exited by itself with this status.
  testing::AssertionResult exited_with(int expected_code) const;
  // Whether a signal ended it, and which.
  testing::AssertionResult ended_by(int expected_signal) const;
};

enum class Input { null_device, file };
// Where standard output goes: a pipe the test reads, the terminal itself, or
// a device on which every write fails.
enum class Output { pipe, terminal, full_device };

struct Options {
  bool with_terminal = true;
  // Started as with `countdown &`: the shell keeps the terminal.
  bool in_background = false;
  // The job-control stops ignored, so that the job can never be stopped
  // and brought forward.
  bool stops_ignored = false;
  Output output = Output::pipe;
  Input input = Input::null_device;
  std::string input_text;  // standard input's contents, for Input::file
};

class Session {
 public:
  explicit Session(const Options& options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Types keys on the terminal.
  void press(std::string_view keys);
  // Reads standard output until it ends with `text` (after line-end
  // translation), or holds it anywhere; fails the test after a silence.
  bool wait_for_output_ending(std::string_view text);
  bool wait_for_output_holding(std::string_view text);
  const std::string& output() const { return output_; }
  std::string error_output();
  // Everything that appeared on the terminal itself (echoes, or the output
  // when it goes to the terminal).
  std::string terminal_text();
  // Reads the terminal until it ends with `text`, each "\n" in it turned
  // into the terminal's CR LF.
  bool wait_for_terminal_ending(std::string_view text);
  // Leaves the terminal's output unread, so that a program writing to it
  // blocks once the terminal's buffer is full; and reads it again.
  void hold_terminal_output(bool hold) { holding_terminal_ = hold; }
  // Waits until the program is blocked in a write.
  bool wait_until_blocked_writing();

  termios terminal_settings() const;
  // Waits until the terminal is out of line editing and echo. The POSIX
  // build sets key mode before it writes anything; wine sets it only when
  // the program first reads, and until then the terminal echoes.
  bool wait_for_key_mode();
  termios initial_settings() const { return initial_; }

  int pid() const { return program_pid_; }
  void send_signal(int signal_number) const;
  void hang_up();
  // Stops reading standard output, as a reader that goes away does.
  void close_output();

  // Job control at the stand-in shell's prompt.
  Found wait_until_stopped();
  // `fg`: the shell's settings, the terminal to the job, SIGCONT.
  void continue_in_foreground();
  // `stty -ixon` typed at the prompt while the job is stopped.
  void turn_off_ixon_at_prompt();
  // `kill %1`: SIGTERM, and SIGCONT so that a stopped job sees it.
  void kill_job();

  // Waits for the end and reads the rest of the output.
  Exit wait_for_exit();

 private:
  void start(const Options& options);
  // Keeps reading the program's output until `done`, failing with `what`
  // once nothing has arrived for the silence limit.
  bool pump(const std::function<bool()>& done, const std::string& what);
  bool wait_for_output(const std::function<bool()>& done,
                       const std::string& what);
  // Reads what has arrived; says whether a report is waiting.
  bool read_available(int timeout_ms, bool with_report = false);
  bool read_report(char expected, int& status, Found& found);
  void order(char command);
  void release();

  int master_ = -1;
  int out_ = -1;
  int err_ = -1;
  int report_ = -1;
  int command_ = -1;
  int shell_pid_ = -1;
  int program_pid_ = -1;
  bool finished_ = false;
  bool holding_terminal_ = false;
  bool want_report_ = false;
  bool report_ready_ = false;
  std::chrono::steady_clock::time_point last_arrival_;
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
