// velumo-decode FILE OUT: decodes FILE as the batch tool does and writes its width and height (32-bit
// little-endian each) followed by its RGBA8 rows to OUT; errors go to standard error with status 1.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "decode.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: velumo-decode FILE OUT\n";
        return 2;
    }
    try {
        const velumo::Rgba img = velumo::decodeFile(argv[1]);
        std::ofstream out(argv[2], std::ios::binary);
        for (const auto v : {static_cast<uint32_t>(img.w), static_cast<uint32_t>(img.h)}) {
            const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
            out.write(b, 4);
        }
        out.write(reinterpret_cast<const char*>(img.px.data()), static_cast<std::streamsize>(img.px.size()));
        if (!out) throw velumo::DecodeError(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "velumo-decode: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
