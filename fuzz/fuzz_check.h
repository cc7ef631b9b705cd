#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>

// An invariant the fuzzer must never break: report where and abort, which libFuzzer records as a
// crash together with the input. The report goes through the sanitizer's report channel, which
// stays open when scripts/fuzz.sh closes standard error to silence the host's logging.
#define FUZZ_CHECK_TEXT(x) #x
#define FUZZ_CHECK_LINE(x) FUZZ_CHECK_TEXT(x)
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      __sanitizer_report_error_summary("invariant failed at " __FILE__                 \
                                       ":" FUZZ_CHECK_LINE(__LINE__) ": " #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)
