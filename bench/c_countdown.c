/* The C baselines for the benchmark: the bytes of a game (a length, then q,
   then any key) written the plain C way, with a flush at the end of every
   line. Built twice: printf_countdown formats each number with printf, and
   fwrite_countdown writes every fragment with fwrite, as the game does.

   usage: printf_countdown|fwrite_countdown [LENGTH]   (20000 if not given) */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef FRAGMENTS_WITH_FWRITE
static void text(const char* fragment) {
  (void)fwrite(fragment, 1, strlen(fragment), stdout);
}

static void countdown_step(int counter) {
  char digits[12];
  char* start = digits + sizeof digits;
  do {
    *--start = (char)('0' + counter % 10);
    counter /= 10;
  } while (counter > 0);
  (void)fwrite(start, 1, (size_t)(digits + sizeof digits - start), stdout);
  (void)fwrite("... ", 1, 4, stdout);
}
#else
static void text(const char* fragment) { (void)printf("%s", fragment); }

static void countdown_step(int counter) { (void)printf("%d... ", counter); }
#endif

static void line(const char* fragment) {
  text(fragment);
  (void)putchar('\n');
  (void)fflush(stdout);
}

/* Where the game waits for a key: the benchmark counts the instructions
   before the first of these as start-up. */
static void wait_for_key(void) { (void)poll(NULL, 0, 0); }

int main(int argc, char** argv) {
  static const char* const menu[] = {"1) 50",   "2) 200",  "3) 500",
                                     "4) 1000", "5) 5000", "6) 10000",
                                     "7) 20000"};
  const int length = argc > 1 ? (int)strtol(argv[1], NULL, 10) : 20000;
  line("Press 1-6");
  line("");
  for (size_t i = 0; i < sizeof menu / sizeof menu[0]; ++i) {
    line(menu[i]);
  }
  wait_for_key();
  for (int counter = length; counter > 0; --counter) {
    countdown_step(counter);
  }
  line("Boom! :D");
  line("");
  line("(A)gain");
  line("(Q)uit");
  wait_for_key();
  line("Press any key to continue ...");
  wait_for_key();
  return 0;
}
