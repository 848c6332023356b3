// The console terminal: the program's whole contact with the outside world.
// Text goes to standard output; keys come one at a time from the console's
// keyboard, never from standard input.
#pragma once

#include <cstddef>
#include <cstdint>

// What read_key returns, at every call from then on, once no key can ever
// arrive: there is no console, or it has gone away. No key has this code.
constexpr int end_of_input = -1;

// Writes exactly these characters; no line end, no flush.
void write_text(const char* text, std::size_t length);

// Writes the value in plain decimal; no line end, no flush.
void write_number(std::int32_t value);

// Writes one newline and flushes standard output.
void end_line();

// Blocks until a key is pressed and returns its code, without echo and
// without waiting for Enter. A key sent as several codes comes one code per
// call; keys pressed while nobody waits are kept and come in order.
int read_key();
