// The streamed copies of the window filters: every start alignment and
// length around the vector widths, on every path.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "filters/stream.h"
#include "paths.h"

TEST(WindowStream, CopiesEveryAlignmentAndLengthOnEveryPath) {
    on_every_path([] {
        // The target sits at every int offset within a 64-byte line; the
        // guard ints around it must stay untouched.
        std::vector<int> src(300), target(400);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int>(i * 2654435761u);
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(target.data());
        const std::ptrdiff_t to_line =
            static_cast<std::ptrdiff_t>((64 - base % 64) % 64 / sizeof(int));
        for (bool stream : {true, false})
            for (std::ptrdiff_t offset = 0; offset < 16; ++offset)
                for (std::ptrdiff_t n = 0; n <= 260; n += n < 70 ? 1 : 19) {
                    for (int &v : target) v = -7;
                    const std::ptrdiff_t at = to_line + 8 + offset;
                    vellumar::detail::copy_ints(src.data() + 1, target.data() + at, n, stream);
                    vellumar::detail::end_streaming(stream);
                    SCOPED_TRACE(testing::Message() << "offset " << offset << " n " << n
                                                    << (stream ? " streamed" : " plain"));
                    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(target.size()); ++i) {
                        const bool inside = i >= at && i < at + n;
                        ASSERT_EQ(target[i], inside ? src[i - at + 1] : -7) << "at " << i;
                    }
                }
    });
}
