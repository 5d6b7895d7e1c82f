// libFuzzer target: the page server's TIFF to PNG conversion on arbitrary file contents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A file in memory, reached by path the way "/file" opens it.
    const int fd = ::memfd_create("fuzz.tif", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    const velumo::TiffPng png = velumo::tiffToPng("/proc/self/fd/" + std::to_string(fd));
    if (png.status != 200 && png.status != 404 && png.status != 415 && png.status != 500) std::abort();
    if (png.status == 200 && png.body.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) std::abort();
    ::close(fd);
    return 0;
}
