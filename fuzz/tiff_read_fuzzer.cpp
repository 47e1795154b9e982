// libFuzzer target: TIFF header query and reader on arbitrary bytes.
#include <tiffio.h>

#include "Vellumar.h"
#include "fuzz_common.h"

// libtiff's complaints about every malformed input would drown the run;
// the library itself keeps libtiff's default handlers.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return fuzz::run(data, size, read_tiff_img_info, read_tiff_img);
}
