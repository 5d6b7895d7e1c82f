// The image file service: images from disk by absolute path behind the token, TIFF converted to PNG.
#pragma once

#include <httplib.h>

#include <string>

namespace velumo {

// Answers one "/file" request (token, extension, TIFF conversion, static file with ranges and validators).
void serveImageFile(const httplib::Request& req, httplib::Response& res, const std::string& token);

struct TiffPng {
    int status = 200;  // 200, 404 (cannot open) or 415 (cannot decode)
    std::string body;  // the PNG, or the error text
};

// The first image of a TIFF file as PNG at the fastest compression.
TiffPng tiffToPng(const std::string& path);

}  // namespace velumo
