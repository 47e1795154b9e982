// libFuzzer target: JPEG header query and reader on arbitrary bytes.
#include "Vellumar.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return fuzz::run(data, size, read_jpg_img_info, read_jpg_img);
}
