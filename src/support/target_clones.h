#pragma once

// Marks a hot loop for one clone per listed instruction set, the best picked when the program
// loads. ThreadSanitizer instruments the clones' resolver, which runs during relocation before
// its runtime is up, and crashes there; race-checking builds keep the portable loop only.
#if defined(__SANITIZE_THREAD__)
#define ORVALITH_TARGET_CLONES(...)
#else
#define ORVALITH_TARGET_CLONES(...) [[gnu::target_clones(__VA_ARGS__)]]
#endif
