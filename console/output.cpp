// Output shared by every platform: std::cout, synchronised with stdio, in its
// default settings for the whole run; only end_line flushes.
#include "console/terminal.h"

#include <charconv>
#include <iostream>
#include <limits>

namespace {

// Room for every digit of the widest value and its sign.
constexpr std::size_t number_room =
    std::numeric_limits<std::int32_t>::digits10 + 2;

}  // namespace

void write_text(const char* text, std::size_t length) {
  std::cout.write(text, static_cast<std::streamsize>(length));
}

// The stream keeps its default formatting (decimal, no width, no sign, the
// classic locale's ungrouped digits), which writes exactly what to_chars
// writes; formatting here spares the locale machinery, half of the cost of
// the longest countdown.
void write_number(std::int32_t value) {
  char digits[number_room];
  const std::to_chars_result end =
      std::to_chars(digits, digits + number_room, value);
  std::cout.write(digits, end.ptr - digits);
}

void end_line() {
  std::cout.put('\n');
  std::cout.flush();
}
