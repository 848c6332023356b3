// Output shared by every platform: std::cout in its default settings, so
// numbers are written exactly as the stream's default formatting writes them
// and only end_line flushes.
#include "console/terminal.h"

#include <iostream>

void write_text(const char* text, std::size_t length) {
  std::cout.write(text, static_cast<std::streamsize>(length));
}

void write_number(std::int32_t value) { std::cout << value; }

void end_line() {
  std::cout.put('\n');
  std::cout.flush();
}
