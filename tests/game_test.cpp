// Whole games, played key by key on a terminal, and their exact output.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

struct Game {
  // Read by name_of_row, a template that cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  const char* name;
  std::string keys;  // everything typed once the menu is on the screen
  std::string output;
};

std::vector<Game> games() {
  return {
      {"fifty_then_quit", "1q ", game_text(50) + farewell_text()},
      {"every_length_in_turn", "1a2a3a4a5a6a7q\r",
       game_text(50) + game_text(200) + game_text(500) + game_text(1000) +
           game_text(5000) + game_text(10000) + game_text(20000) +
           farewell_text()},
      {"same_length_again", "3a3qq",
       game_text(500) + game_text(500) + farewell_text()},
      // Digits outside 1-7, letters, space, Enter, Tab, an arrow key and a
      // UTF-8 character are ignored at the menu without a word.
      {"ignored_at_menu",
       "089xq \r\t\x1b[A\xc3\xa4"
       "2q1",
       game_text(200) + farewell_text()},
      // Capitals, digits and everything else are ignored at the decision.
      {"ignored_at_decision",
       "5AQ17 \r\x1b[B\xc3\xa4"
       "a6q7",
       game_text(5000) + game_text(10000) + farewell_text()},
  };
}

struct Farewell {
  // Read by name_of_row, a template that cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  const char* name;
  std::string_view key;
};

constexpr Farewell farewell_keys[] = {
    {"a", "a"},     {"q", "q"},         {"one", "1"},
    {"seven", "7"}, {"escape", "\x1b"}, {"enter", "\r"},
    {"space", " "}, {"capital_q", "Q"}, {"arrow", "\x1b[A"},
};

class Games : public testing::TestWithParam<Game> {};

TEST_P(Games, PlaysExactlyAndNeverEchoes) {
  const Game& row = GetParam();
  Session session;
  ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
  ASSERT_TRUE(session.wait_for_key_mode());
  session.press(row.keys);
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(), with_line_ends(row.output));
  EXPECT_TRUE(exit.exited_with(0));
  EXPECT_EQ(session.terminal_text(), "");
}

TEST_P(Games, KeysTypedBeforeTheProgramReadsAreKept) {
  const Game& row = GetParam();
  Session session;
  session.press(row.keys);
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(), with_line_ends(row.output));
  EXPECT_TRUE(exit.exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(Table, Games, testing::ValuesIn(games()),
                         name_of_row<Game>);

class AnyKeyEnds : public testing::TestWithParam<Farewell> {};

TEST_P(AnyKeyEnds, TheFarewell) {
  const Farewell& row = GetParam();
  if (program().through_wine && row.key == "\x1b") {
    GTEST_SKIP() << "wine's console holds a lone ESC until another key comes";
  }
  Session session;
  ASSERT_TRUE(session.wait_for_key_mode());
  session.press("1q");
  ASSERT_TRUE(session.wait_for_output_ending(farewell_text()));
  session.press(row.key);
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(), with_line_ends(game_text(50) + farewell_text()));
  EXPECT_TRUE(exit.exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(Table, AnyKeyEnds, testing::ValuesIn(farewell_keys),
                         name_of_row<Farewell>);

TEST(Typeahead, KeysTypedDuringTheLongestCountdownAreReadAfterIt) {
  Session session;
  ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
  ASSERT_TRUE(session.wait_for_key_mode());
  session.press("7");
  ASSERT_TRUE(session.wait_for_output_holding("20000... 19999... "));
  // The line is far longer than a pipe holds, and the test reads no more
  // until the keys are typed, so the program is still counting.
  session.press("12345q6x");
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(),
            with_line_ends(game_text(20000) + farewell_text()));
  EXPECT_TRUE(exit.exited_with(0));
  EXPECT_EQ(session.terminal_text(), "");
}

TEST(Typeahead, ABurstOfThousandsOfKeysArrivesWholeAndInOrder) {
  Session session;
  ASSERT_TRUE(session.wait_for_output_ending(menu_text()));
  ASSERT_TRUE(session.wait_for_key_mode());
  std::string burst;
  // More than the terminal's input queue holds (4096 codes) in all.
  for (int i = 0; i < 300; ++i) {
    burst += "x08 ";
  }
  session.press(burst + "4" + burst + "a" + burst + "1" + burst + "q!");
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(),
            with_line_ends(game_text(1000) + game_text(50) + farewell_text()));
  EXPECT_TRUE(exit.exited_with(0));
  EXPECT_EQ(session.terminal_text(), "");
}

TEST(NoTerminal, EndsWithStatusOneAndSaysWhy) {
  Options options;
  options.with_terminal = false;
  Session session(options);
  const Exit exit = session.wait_for_exit();
  EXPECT_EQ(session.output(), with_line_ends(menu_text()));
  EXPECT_TRUE(exit.exited_with(1));
  EXPECT_NE(session.error_output().find(
                "countdown: no key can be read from the terminal"),
            std::string::npos)
      << session.error_output();
}

}  // namespace
