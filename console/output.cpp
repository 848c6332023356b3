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

// What std::ostream::write does, less its sentry. The sentry would flush a
// tied stream and, after the write, flush again under unitbuf; std::cout has
// neither for the whole run, so all that is left is the state: nothing is
// written once the stream has failed (a bad stream also gets failbit, as the
// sentry sets it), and a short write marks it bad. The sentry's checks cost
// more than the fragment itself.
void put_fragment(const char* text, std::streamsize length) {
  if (!std::cout.good()) {
    if (std::cout.bad()) {
      std::cout.setstate(std::ios_base::failbit);
    }
    return;
  }
  if (std::cout.rdbuf()->sputn(text, length) != length) {
    std::cout.setstate(std::ios_base::badbit);
  }
}

}  // namespace

void write_text(const char* text, std::size_t length) {
  put_fragment(text, static_cast<std::streamsize>(length));
}

// The stream keeps its default formatting (decimal, no width, no sign, the
// classic locale's ungrouped digits), which writes exactly what to_chars
// writes; formatting here spares the locale machinery, half of the cost of
// the longest countdown.
void write_number(std::int32_t value) {
  char digits[number_room];
  const std::to_chars_result end =
      std::to_chars(digits, digits + number_room, value);
  put_fragment(digits, end.ptr - digits);
}

void end_line() {
  std::cout.put('\n');
  std::cout.flush();
}
