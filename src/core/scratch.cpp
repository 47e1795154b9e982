// Scratch allocation with an allocation-failure test hook.
#include "core/internal.h"

namespace vellumar {
namespace detail {

namespace {
long g_fail_at = 0;   // 1-based index of the allocation to fail; 0 = never
long g_count = 0;     // allocations made since the hook was last set

bool should_fail() {
    ++g_count;
    return g_fail_at > 0 && g_count == g_fail_at;
}
}  // namespace

void *scratch_malloc(std::size_t bytes) {
    if (should_fail()) return nullptr;
    return std::malloc(bytes);
}

void *scratch_calloc(std::size_t count, std::size_t size) {
    if (should_fail()) return nullptr;
    return std::calloc(count, size);
}

long set_allocation_failure(long n) {
    long made = g_count;
    g_count = 0;
    g_fail_at = n > 0 ? n : 0;
    return made;
}

}  // namespace detail
}  // namespace vellumar
