#pragma once

#include <cstdlib>

// An invariant the fuzzer must never break: report where and abort, which libFuzzer records as a
// crash together with the input. Under libFuzzer the report goes through the sanitizer's report
// channel, which stays open when scripts/fuzz.sh closes standard error to silence the host's
// logging. The corpus replay in the test build (replay_main.cpp) may run without a sanitizer
// runtime and keeps standard error open, so it writes there.
#define FUZZ_CHECK_TEXT(x) #x
#define FUZZ_CHECK_LINE(x) FUZZ_CHECK_TEXT(x)

#ifdef ORVALITH_FUZZ_REPLAY
#include <cstdio>
#define FUZZ_CHECK_REPORT(message) std::fprintf(stderr, "%s\n", message)
#else
#include <sanitizer/common_interface_defs.h>
#define FUZZ_CHECK_REPORT(message) __sanitizer_report_error_summary(message)
#endif

#define FUZZ_CHECK(condition)                                           \
  do {                                                                  \
    if (!(condition)) {                                                 \
      FUZZ_CHECK_REPORT("invariant failed at " __FILE__                 \
                        ":" FUZZ_CHECK_LINE(__LINE__) ": " #condition); \
      std::abort();                                                     \
    }                                                                   \
  } while (false)
