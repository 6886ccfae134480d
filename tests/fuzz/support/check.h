// A property every accepted input must keep; a broken one ends the run as a
// crash, with the property named.
#pragma once

#include <cstdio>
#include <cstdlib>

#define PB_FUZZ_CHECK(property)                                                          \
  do {                                                                                   \
    if (!(property)) {                                                                   \
      std::fprintf(stderr, "%s:%d: does not hold: %s\n", __FILE__, __LINE__, #property); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
