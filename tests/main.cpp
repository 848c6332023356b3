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
  int word = 1;
  for (; word < argc && argv[word][0] == '-'; ++word) {
    const std::string_view option = argv[word];
    if (option == "--crlf") {
      under_test.line_end = "\r\n";
    } else if (option == "--wine") {
      under_test.through_wine = true;
    } else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  under_test.command.assign(argv + word, argv + argc);
  // Listing the tests needs no program.
  if (under_test.command.empty() && !GTEST_FLAG_GET(list_tests)) {
    std::cerr << "usage: " << argv[0]
              << " [gtest flags] [--crlf] [--wine] PROGRAM [ARGS...]\n";
    return 2;
  }
  set_program(under_test);
  return RUN_ALL_TESTS();
}
