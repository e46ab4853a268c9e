#ifndef BSPADAPTEE_FUZZ_FUZZ_LOG_H
#define BSPADAPTEE_FUZZ_FUZZ_LOG_H

// Include from the one source file of a fuzz binary. Formats every log line
// into a scratch buffer and drops it: the arguments are still read, so the
// sanitizers see a bad %s, and nothing reaches stderr.
#include <cstdarg>
#include <cstdio>

extern "C" __attribute__((format(printf, 3, 4))) int __android_log_print(int, const char*,
                                                                         const char* fmt, ...) {
    char line[1024];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    return n;
}

#endif  // BSPADAPTEE_FUZZ_FUZZ_LOG_H
