// The countdown game: a menu of seven lengths, a countdown on one line, a
// banner, and the choice between going again and quitting.
#include "console/terminal.h"

#include <cstdint>
#include <iostream>

namespace {

// Without a terminal nobody can ever press a key, so waiting would hang.
int report_no_keys() {
  std::cerr << "countdown: no key can be read from the terminal\n";
  return 1;
}

}  // namespace

int main() {
  for (;;) {
    write_text("Press 1-6", 9);
    end_line();
    end_line();
    write_text("1) 50", 5);
    end_line();
    write_text("2) 200", 6);
    end_line();
    write_text("3) 500", 6);
    end_line();
    write_text("4) 1000", 7);
    end_line();
    write_text("5) 5000", 7);
    end_line();
    write_text("6) 10000", 8);
    end_line();
    write_text("7) 20000", 8);
    end_line();

    std::int32_t counter = 0;
    while (counter == 0) {
      const int key = read_key();
      if (key == '1') {
        counter = 50;
      } else if (key == '2') {
        counter = 200;
      } else if (key == '3') {
        counter = 500;
      } else if (key == '4') {
        counter = 1000;
      } else if (key == '5') {
        counter = 5000;
      } else if (key == '6') {
        counter = 10000;
      } else if (key == '7') {
        counter = 20000;
      } else if (key == end_of_input) {
        return report_no_keys();
      }
    }

    while (counter > 0) {
      write_number(counter);
      write_text("... ", 4);
      --counter;
    }
    write_text("Boom! :D", 8);
    end_line();
    end_line();
    write_text("(A)gain", 7);
    end_line();
    write_text("(Q)uit", 6);
    end_line();

    int decision = 0;
    while (decision != 'a' && decision != 'q') {
      decision = read_key();
      if (decision == end_of_input) {
        return report_no_keys();
      }
    }
    if (decision == 'q') {
      write_text("Press any key to continue ...", 29);
      end_line();
      // Any key ends the game, and so does the end of input: the user has
      // already quit.
      read_key();
      return 0;
    }
  }
}
