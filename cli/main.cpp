// velumo-crop: crops the text columns of photos of scribal documents from the command line.
#include <unistd.h>

#include <iostream>
#include <thread>

#include "batch.h"
#include "heap.h"
#include "options.h"

// Exit status 2 for a bad command line, 0 after printing help or version, otherwise whatever
// runBatch returns.
int main(int argc, char** argv) {
    using namespace velumo;
    CropOptions o;
    try {
        o = parseArgs(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "velumo-crop: " << e.what() << "\n";
        return 2;
    }
    if (o.help || o.version) {
        std::cout << (o.help ? helpText() : versionText());
        return 0;
    }
    // The environment's language is consulted only when --lang was not given, so an explicit
    // --lang always wins.
    if (!o.lang) o.lang = environmentLanguage();
    // hardware_concurrency may report 0; keepHeapOnHugePages raises any count below 1 to one job.
    keepHeapOnHugePages(o.jobs > 0 ? o.jobs : static_cast<int>(std::thread::hardware_concurrency()));
    // The progress line is drawn only when not quiet and standard error is a terminal.
    return runBatch(o, std::cin, std::cout, std::cerr, !o.quiet && isatty(STDERR_FILENO) == 1);
}
