// The POSIX terminal: key mode while the game runs, the user's settings
// given back on every way out, job control as real shells do it, and the end
// of input.
#include "harness.h"

#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

testing::AssertionResult settings_are(const std::optional<termios>& found,
                                      const termios& expected) {
  if (!found.has_value()) {
    return testing::AssertionFailure()
           << "the shell could not read the terminal";
  }
  if (!same_settings(*found, expected)) {
    return testing::AssertionFailure()
           << "the terminal's settings differ: c_iflag " << std::hex
           << found->c_iflag << " c_lflag " << found->c_lflag << ", expected "
           << expected.c_iflag << " and " << expected.c_lflag;
  }
  return testing::AssertionSuccess();
}

// The user's settings with only line editing and echo turned off, queues
// kept at a stop, and reads that wait for exactly one key.
termios key_mode_of(termios settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_lflag |= NOFLSH;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

TEST(KeyMode, ChangesOnlyLineEditingAndEcho) {
  Session session;
  ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
  const termios expected = key_mode_of(session.initial_settings());
  EXPECT_TRUE(settings_are(session.terminal_settings(), expected));
  session.press("2");
  ASSERT_TRUE(session.wait_for_output_ending(countdown_text(200)));
  EXPECT_TRUE(settings_are(session.terminal_settings(), expected));
}

TEST(KeyMode, StandardInputIsNotWhereKeysComeFrom) {
  Options options;
  options.input = Input::file;
  options.input_text = "3a5q ";
  Session session(options);
  ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
  session.press("1q ");
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(), game_text(50) + farewell_text());
  EXPECT_TRUE(exit.exited_with(0));
}

std::vector<std::string> proc_fields(int pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) {
    fields.push_back(field);
  }
  return fields;
}

// Context switches and CPU ticks of a process so far: a process asleep in
// the kernel adds to neither.
long activity_of(int pid) {
  const std::vector<std::string> status = proc_fields(pid, "status");
  long activity = 0;
  for (std::size_t i = 0; i + 1 < status.size(); ++i) {
    if (status[i] == "voluntary_ctxt_switches:" ||
        status[i] == "nonvoluntary_ctxt_switches:") {
      activity += std::stol(status[i + 1]);
    }
  }
  // utime and stime, fields 14 and 15 of stat; the name, field 2, has no
  // blank here.
  const std::vector<std::string> stat = proc_fields(pid, "stat");
  if (stat.size() > 14) {
    activity += std::stol(stat[13]) + std::stol(stat[14]);
  }
  return activity;
}

// A wait for a key sleeps in the kernel until the key comes: a wait that
// polls, however gently, wakes up again and again.
TEST(KeyMode, WaitsAsleepWithoutPolling) {
  Session session;
  ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = activity_of(session.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(activity_of(session.pid()) - before, 1);
  session.press("1q ");
  EXPECT_TRUE(session.wait_for_exit().exited_with(0));
}

// Once standard output cannot be written, later writes are dropped without a
// word, and the game still plays to its end.
TEST(KeyMode, OutputThatFailsDoesNotStopTheGame) {
  Options options;
  options.output = Output::full_device;
  Session session(options);
  ASSERT_TRUE(session.wait_for_key_mode());
  session.press("7a1q ");
  const Exit exit = session.wait_for_exit();
  EXPECT_TRUE(exit.exited_with(0));
  EXPECT_EQ(session.error_output(), "");
}

// A key that a terminal sends as several codes is judged code by code: Home
// is ESC [ 1 ~ on many terminals, and its "1" picks fifty.
TEST(KeyMode, AKeySentAsSeveralCodesIsJudgedCodeByCode) {
  Session session;
  ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
  session.press("\x1b[1~q\x1b");
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(), game_text(50) + farewell_text());
  EXPECT_TRUE(exit.exited_with(0));
}

struct Ending {
  // Read by name_of_row, a template that cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  std::string name;
  std::function<void(Session&)> end;
  int signal;  // 0: the program exits with status 0
};

// Every signal whose default action ends the process, sent from outside.
std::vector<Ending> endings() {
  std::vector<Ending> rows = {
      {"quit", [](Session& s) { s.press("1q "); }, 0},
      {"ctrl_c", [](Session& s) { s.press("\x03"); }, SIGINT},
      {"ctrl_backslash", [](Session& s) { s.press("\x1c"); }, SIGQUIT},
      {"ctrl_c_at_decision",
       [](Session& s) {
         s.press("1");
         s.wait_for_output_ending(countdown_text(50));
         s.press("\x03");
       },
       SIGINT},
      // The reader of standard output goes away in the middle of a countdown.
      {"sigpipe",
       [](Session& s) {
         s.close_output();
         s.press("7");
       },
       SIGPIPE},
  };
  constexpr int sent[] = {SIGTERM, SIGHUP,  SIGALRM,   SIGUSR1,  SIGUSR2,
                          SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,   SIGILL,
                          SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,  SIGTRAP,
                          SIGSYS,  SIGIO,   SIGPWR,    SIGSTKFLT};
  std::transform(
      std::begin(sent), std::end(sent), std::back_inserter(rows),
      [](int signal_number) {
        return Ending{
            std::string("sig") + sigabbrev_np(signal_number),
            [signal_number](const Session& s) { s.send_signal(signal_number); },
            signal_number};
      });
  return rows;
}

class Endings : public testing::TestWithParam<Ending> {};

TEST_P(Endings, GiveTheTerminalBackAsItWas) {
  const Ending& row = GetParam();
  Session session;
  ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
  row.end(session);
  const Exit exit = session.wait_for_exit();
  if (row.signal == 0) {
    EXPECT_TRUE(exit.exited_with(0));
  } else {
    // The signal still ends the process, by its default action.
    EXPECT_TRUE(exit.ended_by(row.signal));
  }
  EXPECT_TRUE(settings_are(exit.found.terminal, session.initial_settings()));
}

INSTANTIATE_TEST_SUITE_P(Table, Endings, testing::ValuesIn(endings()),
                         name_of_row<Ending>);

struct Stop {
  // Read by name_of_row, a template that cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  const char* name;
  const char* keys;    // typed at the menu to stop it
  int signal;          // or sent from outside
  bool in_background;  // started as `countdown &`, then stopped by itself
  bool ixon_off;       // `stty -ixon` typed while it is stopped
  bool killed;         // `kill %1` rather than `fg`
};

constexpr Stop stops[] = {
    {"ctrl_z", "\x1a", 0, false, false, false},
    {"sigstop", "", SIGSTOP, false, false, false},
    {"stty_while_stopped", "\x1a", 0, false, true, false},
    {"started_in_background", "", 0, true, false, false},
    {"killed_when_stopped", "\x1a", 0, false, false, true},
    {"killed_in_background", "", 0, true, false, true},
};

class JobControl : public testing::TestWithParam<Stop> {};

// Stopped, the game leaves the shell the terminal with nothing of the game's
// queued; brought back, it plays in key mode made from the settings as they
// are then, and gives those back at the end. Killed while stopped or in the
// background, it leaves the shell's line editor alone.
TEST_P(JobControl, KeepsTheTerminalTheShells) {
  const Stop& row = GetParam();
  Options options;
  options.in_background = row.in_background;
  Session session(options);
  const termios initial = session.initial_settings();
  if (!row.in_background) {
    ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
    session.press(row.keys);
    if (row.signal != 0) {
      session.send_signal(row.signal);
    }
  }
  const Found stopped = session.wait_until_stopped();
  const termios left = row.in_background       ? line_editor_mode_of(initial)
                       : row.signal == SIGSTOP ? key_mode_of(initial)
                                               : initial;
  EXPECT_TRUE(settings_are(stopped.terminal, left));
  EXPECT_EQ(stopped.queued, "");

  termios user = initial;
  if (row.ixon_off) {
    session.turn_off_ixon_at_prompt();
    user.c_iflag &= ~static_cast<tcflag_t>(IXON);
  }
  if (row.killed) {
    session.kill_job();
    const Exit exit = session.wait_for_exit();
    EXPECT_TRUE(exit.ended_by(SIGTERM));
    EXPECT_TRUE(settings_are(exit.found.terminal, line_editor_mode_of(user)));
    return;
  }
  session.continue_in_foreground();
  ASSERT_TRUE(session.wait_for_key_mode());
  EXPECT_TRUE(settings_are(session.terminal_settings(), key_mode_of(user)));
  // One key, no Enter: the game goes on at once; and Ctrl-C still works.
  session.press("6");
  ASSERT_TRUE(session.wait_for_output_ending(game_text(10000)));
  session.press("\x03");
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(), game_text(10000));
  EXPECT_TRUE(exit.ended_by(SIGINT));
  EXPECT_TRUE(settings_are(exit.found.terminal, user));
}

INSTANTIATE_TEST_SUITE_P(Table, JobControl, testing::ValuesIn(stops),
                         name_of_row<Stop>);

// In the background with the stops ignored the game can never come forward:
// it leaves the terminal alone and ends as it does without one.
TEST(JobControl, InTheBackgroundWithStopsIgnoredEndsAsWithoutATerminal) {
  Options options;
  options.in_background = true;
  options.stops_ignored = true;
  Session session(options);
  const Exit exit = session.wait_for_exit();
  EXPECT_TRUE(exit.exited_with(1));
  EXPECT_NE(session.error_output().find("no key can be read"),
            std::string::npos);
  EXPECT_TRUE(settings_are(exit.found.terminal,
                           line_editor_mode_of(session.initial_settings())));
}

// Ctrl-Z in the middle of the longest countdown, with the output held by
// the terminal and keys typed ahead: nothing is thrown away, and the keys
// stay the game's.
TEST(JobControl, CtrlZLosesNothing) {
  Options options;
  options.output = Output::terminal;
  Session session(options);
  session.hold_terminal_output(true);
  ASSERT_TRUE(session.wait_for_key_mode());
  session.press("7");
  ASSERT_TRUE(session.wait_until_blocked_writing());
  session.press("4q\x1a");
  const Found stopped = session.wait_until_stopped();
  EXPECT_EQ(stopped.queued, "");
  EXPECT_TRUE(settings_are(stopped.terminal, session.initial_settings()));

  session.hold_terminal_output(false);
  session.continue_in_foreground();
  ASSERT_TRUE(session.wait_for_terminal_ending(farewell_text()));
  session.press(" ");
  const Exit exit = session.wait_for_exit();
  EXPECT_TRUE(exit.exited_with(0));
  EXPECT_EQ(session.terminal_text(),
            as_on_terminal(game_text(20000) + farewell_text()));
}

struct LastKey {
  // Read by name_of_row, a template that cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  const char* name;
  const char* codes;
};

constexpr LastKey last_keys[] = {
    {"letter", "q"},          {"arrow", "\x1b[A"},
    {"f5", "\x1b[15~"},       {"f1", "\x1bOP"},
    {"alt_x", "\x1bx"},       {"a_umlaut", "\xc3\xa4"},
    {"euro", "\xe2\x82\xac"}, {"emoji", "\xf0\x9f\x98\x80"},
};

class FarewellKey : public testing::TestWithParam<LastKey> {};

// The key that ends the game is taken whole, and the keys typed after it
// are left for the shell.
TEST_P(FarewellKey, IsTakenWholeAndLaterKeysStayForTheShell) {
  const LastKey& row = GetParam();
  Session session;
  session.press("1q");
  ASSERT_TRUE(session.wait_for_output_ending(game_text(50) + farewell_text()));
  session.press(std::string(row.codes) + "ls -l");
  const Exit exit = session.wait_for_exit();
  EXPECT_TRUE(exit.exited_with(0));
  EXPECT_EQ(exit.found.queued, "ls -l");
  EXPECT_TRUE(settings_are(exit.found.terminal, session.initial_settings()));
}

INSTANTIATE_TEST_SUITE_P(Table, FarewellKey, testing::ValuesIn(last_keys),
                         name_of_row<LastKey>);

struct HangUp {
  // Read by name_of_row, a template that cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  const char* name;
  const char* keys_before;
  std::string output;
  int code;
};

// When the terminal goes away no key can come: the game ends with status 1
// where it waits for a choice, and with 0 at the farewell, where the user
// has already quit.
std::vector<HangUp> hang_ups() {
  return {
      {"at_the_menu", "", menu_text(), 1},
      {"at_the_decision", "1", game_text(50), 1},
      {"at_the_farewell", "1q", game_text(50) + farewell_text(), 0},
  };
}

class HangUps : public testing::TestWithParam<HangUp> {};

TEST_P(HangUps, EndTheGame) {
  const HangUp& row = GetParam();
  Session session;
  session.press(row.keys_before);
  ASSERT_TRUE(session.wait_for_output_ending(row.output));
  session.hang_up();
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(), row.output);
  EXPECT_TRUE(exit.exited_with(row.code));
  const bool says_why =
      session.error_output().find("no key can be read from the terminal") !=
      std::string::npos;
  EXPECT_EQ(says_why, row.code == 1) << session.error_output();
}

INSTANTIATE_TEST_SUITE_P(Table, HangUps, testing::ValuesIn(hang_ups()),
                         name_of_row<HangUp>);

}  // namespace
