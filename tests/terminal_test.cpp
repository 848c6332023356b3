// The POSIX terminal: key mode while the game runs, the user's settings
// given back on every way out, job control, and the end of input.
#include "harness.h"

#include <termios.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether the terminal, as the shell found it once the program had stopped
// or ended, is as the user had it before the program started.
testing::AssertionResult as_the_user_had_it(const std::optional<termios>& found,
                                            const Session& session) {
  if (!found.has_value()) {
    return testing::AssertionFailure()
           << "the shell could not read the terminal";
  }
  if (!same_settings(*found, session.initial_settings())) {
    return testing::AssertionFailure() << "the terminal's settings changed";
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
  EXPECT_TRUE(same_settings(session.terminal_settings(), expected));
  session.press("2");
  ASSERT_TRUE(session.wait_for_output_ending(countdown_text(200)));
  EXPECT_TRUE(same_settings(session.terminal_settings(), expected));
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

// The state letter of a process in /proc: R running, S asleep in a wait.
char state_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  return after_name == std::string::npos || after_name + 2 >= line.size()
             ? '?'
             : line[after_name + 2];
}

// A wait for a key sleeps in the kernel's read; it never spins. Once the
// program is first seen asleep, it stays asleep until a key comes.
TEST(KeyMode, WaitsAsleepWithoutPolling) {
  Session session;
  ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
  const auto deadline = std::chrono::steady_clock::now() + generous_deadline;
  while (state_of(session.pid()) != 'S' &&
         std::chrono::steady_clock::now() < deadline) {
  }
  std::string states;
  for (int sample = 0; sample < 100; ++sample) {
    states += state_of(session.pid());
  }
  EXPECT_EQ(states, std::string(100, 'S'));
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
  const char* name;
  void (*end)(Session&);
  int signal;  // 0: the program exits with status 0
};

constexpr Ending endings[] = {
    {"quit", [](Session& s) { s.press("1q "); }, 0},
    {"ctrl_c", [](Session& s) { s.press("\x03"); }, SIGINT},
    {"ctrl_backslash", [](Session& s) { s.press("\x1c"); }, SIGQUIT},
    {"sigterm", [](Session& s) { s.send_signal(SIGTERM); }, SIGTERM},
    {"sighup", [](Session& s) { s.send_signal(SIGHUP); }, SIGHUP},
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
    ASSERT_TRUE(exit.signalled());
    EXPECT_EQ(exit.signal(), row.signal);
  }
  EXPECT_TRUE(as_the_user_had_it(exit.terminal_after, session));
}

INSTANTIATE_TEST_SUITE_P(Table, Endings, testing::ValuesIn(endings),
                         name_of_row<Ending>);

TEST(JobControl, CtrlZGivesTheShellItsTerminalAndFgResumesKeyMode) {
  Session session;
  ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
  session.press("\x1a");
  ASSERT_TRUE(as_the_user_had_it(session.wait_until_stopped(), session));

  session.continue_in_foreground();
  ASSERT_TRUE(session.wait_for_key_mode());
  // One key, no Enter: the game goes on at once.
  session.press("6");
  ASSERT_TRUE(session.wait_for_output_ending(countdown_text(10000)));
  session.press("q ");
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(), game_text(10000) + farewell_text());
  EXPECT_TRUE(exit.exited_with(0));
  EXPECT_TRUE(as_the_user_had_it(exit.terminal_after, session));
}

// Started in the background, the program stops at its first touch of the
// terminal, leaving it as it was, and plays once brought to the foreground.
TEST(JobControl, StartedInTheBackgroundWaitsForFg) {
  Options options;
  options.in_background = true;
  Session session(options);
  ASSERT_TRUE(as_the_user_had_it(session.wait_until_stopped(), session));

  session.continue_in_foreground();
  ASSERT_TRUE(session.wait_for_key_mode());
  session.press("1q ");
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(), game_text(50) + farewell_text());
  EXPECT_TRUE(exit.exited_with(0));
  EXPECT_TRUE(as_the_user_had_it(exit.terminal_after, session));
}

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
