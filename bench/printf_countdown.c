/* The baseline for the benchmark: the bytes of the longest game (7, then q,
   then any key) written the plain C way, with printf and a flush at the end
   of every line. */
#include <stdio.h>

static void line(const char* text) {
  (void)printf("%s\n", text);
  (void)fflush(stdout);
}

int main(void) {
  static const char* const menu[] = {"1) 50",   "2) 200",  "3) 500",
                                     "4) 1000", "5) 5000", "6) 10000",
                                     "7) 20000"};
  line("Press 1-6");
  line("");
  for (size_t i = 0; i < sizeof menu / sizeof menu[0]; ++i) {
    line(menu[i]);
  }
  for (int counter = 20000; counter > 0; --counter) {
    (void)printf("%d... ", counter);
  }
  line("Boom! :D");
  line("");
  line("(A)gain");
  line("(Q)uit");
  line("Press any key to continue ...");
  return 0;
}
