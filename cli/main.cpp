// velumo-crop: crops the text columns of photos of scribal documents from the command line.
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <iostream>

#include "batch.h"
#include "options.h"

int main(int argc, char** argv) {
    using namespace velumo;
#ifdef __GLIBC__
    // Each photo's maps are tens of megabytes: kept on the heap for the next step and item, they are not
    // mapped afresh and faulted in page by page every time (that doubled the analysis' time).
    constexpr int kHeapKeepBytes = 1 << 30;
    mallopt(M_MMAP_THRESHOLD, kHeapKeepBytes);
    mallopt(M_TRIM_THRESHOLD, kHeapKeepBytes);
    // Worker threads share the main heap: a thread's own heap holds at most 64 MB, so a photo there would
    // be mapped afresh each time after all.
    mallopt(M_ARENA_MAX, 1);
#endif
    CropOptions o;
    try {
        o = parseArgs(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "velumo-crop: " << e.what() << "\n";
        return 2;
    }
    if (o.help) {
        std::cout << helpText();
        return 0;
    }
    return runBatch(o, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
