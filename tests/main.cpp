// countdown_tests [gtest flags] [--crlf] [--wine] PROGRAM [ARGS...]
// runs the end-to-end tests against the given program: the native build, or
// the Windows build under wine.
#include "harness.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  Program under_test;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (!under_test.command.empty()) {
      under_test.command.emplace_back(word);
    } else if (word == "--crlf") {
      under_test.line_end = "\r\n";
    } else if (word == "--wine") {
      under_test.through_wine = true;
    } else {
      under_test.command.emplace_back(word);
    }
  }
  // Listing the tests needs no program.
  if (under_test.command.empty() && !GTEST_FLAG_GET(list_tests)) {
    std::cerr << "usage: " << argv[0]
              << " [gtest flags] [--crlf] [--wine] PROGRAM [ARGS...]\n";
    return 2;
  }
  set_program(under_test);
  return RUN_ALL_TESTS();
}
