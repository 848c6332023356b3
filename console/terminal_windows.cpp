// Keys on Windows: msvcrt's _getch reads the console's keyboard without echo
// and without waiting for Enter, and keeps keys typed ahead.
#include "console/terminal.h"

#include <conio.h>
#include <cstdio>

int read_key() {
  const int code = _getch();
  // _getch gives EOF at every call when the process has no console.
  if (code == EOF) {
    return end_of_input;
  }
  return code;
}
