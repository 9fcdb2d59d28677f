#pragma once
// platform/Random.h: bytes from the operating system's random source (getrandom), for
// what must not be guessable, such as the managers' tokens.
//
// Safe from any thread.

#include <cstddef>
#include <string>

// count bytes from the system's random source; waits only until the source is
// initialised at boot. Throws std::runtime_error with the system's message on failure.
std::string RandomBytes(std::size_t count);
