/*
 * Formatted messages go to stderr and collect in one unsynchronised string until taken.
 */
#include "support/host.h"

#include <cstdarg>
#include <cstdio>

namespace {
std::string g_messages;
}

extern "C" void REprintf(const char *format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    // Cuts text beyond 4095 characters, keeping the terminator.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    g_messages += buf;
    std::fputs(buf, stderr);
}

namespace vellumar_test {
std::string take_messages() {
    std::string out;
    // The swap leaves the store empty.
    out.swap(g_messages);
    return out;
}
}  // namespace vellumar_test
