// The countdown game: a menu of seven lengths, a countdown on one line, a
// banner, and the choice between going again and quitting.
#include "console/terminal.h"

#include <cstdint>
#include <iostream>
#include <string_view>

namespace {

constexpr int first_choice_key = '1';
constexpr int last_choice_key = '7';
constexpr int again_key = 'a';
constexpr int quit_key = 'q';

// Menu lines and their countdown lengths, in the order of the keys "1" to "7".
constexpr std::string_view menu_lines[] = {
    "1) 50", "2) 200", "3) 500", "4) 1000", "5) 5000", "6) 10000", "7) 20000"};
constexpr std::int32_t countdown_lengths[] = {50,   200,   500,  1000,
                                              5000, 10000, 20000};

constexpr int exit_quit = 0;
constexpr int exit_no_keys = 1;

void write_fragment(std::string_view text) {
  write_text(text.data(), text.size());
}

void write_line(std::string_view text) {
  write_fragment(text);
  end_line();
}

// Waits for one of the menu digits; every other key is ignored.
int read_choice() {
  for (;;) {
    const int key = read_key();
    if ((key >= first_choice_key && key <= last_choice_key) ||
        key == end_of_input) {
      return key;
    }
  }
}

// Waits for "a" or "q"; every other key is ignored.
int read_decision() {
  for (;;) {
    const int key = read_key();
    if (key == again_key || key == quit_key || key == end_of_input) {
      return key;
    }
  }
}

// Without a terminal nobody can ever press a key, so waiting would hang.
int report_no_keys() {
  std::cerr << "countdown: no key can be read from the terminal\n";
  return exit_no_keys;
}

}  // namespace

int main() {
  for (;;) {
    write_line("Press 1-6");
    end_line();
    for (const std::string_view line : menu_lines) {
      write_line(line);
    }

    const int choice = read_choice();
    if (choice == end_of_input) {
      return report_no_keys();
    }
    for (std::int32_t counter = countdown_lengths[choice - first_choice_key];
         counter > 0; --counter) {
      write_number(counter);
      write_fragment("... ");
    }
    write_line("Boom! :D");
    end_line();
    write_line("(A)gain");
    write_line("(Q)uit");

    const int decision = read_decision();
    if (decision == end_of_input) {
      return report_no_keys();
    }
    if (decision == quit_key) {
      write_line("Press any key to continue ...");
      // Any key ends the game, and so does the end of input: the user has
      // already quit.
      read_key();
      return exit_quit;
    }
  }
}
