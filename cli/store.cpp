// The crop store: memory first, then files in one temporary folder removed at the end of the run.
#include "store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velumo {

namespace fs = std::filesystem;

// Removes the temporary folder together with any spilled files still in it; the error_code
// overload keeps a failed removal from throwing out of the destructor.
CropStore::~CropStore() {
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

StoredCrop CropStore::put(std::vector<uint8_t> bytes) {
    std::string path;
    {
        std::lock_guard lock(mu_);
        // The budget check and the increase of held_ share one lock, so two threads cannot both
        // fit under the budget. Example: a budget of 256 MiB with 250 MiB held sends a 10 MiB crop
        // to a file, while a 4 MiB crop stays in memory.
        if (held_ + bytes.size() <= budget_) {
            held_ += bytes.size();
            return {std::move(bytes), {}};
        }
        // The folder is created only on the first spill; mkdtemp fills in the XXXXXX in place,
        // which is why it is given tmpl's own buffer.
        if (dir_.empty()) {
            std::string tmpl = (fs::temp_directory_path() / "velumo-crop-XXXXXX").string();
            if (!mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder for the crops");
            dir_ = tmpl;
        }
        // count_ grows under the lock, so every spilled file gets its own name.
        path = dir_ + "/" + std::to_string(count_++);
    }
    // The write runs after the lock is released, so slow disk writes do not hold up other threads'
    // puts.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f.flush()) throw std::runtime_error("could not write a temporary crop file");
    return {{}, path};
}

std::vector<uint8_t> CropStore::take(StoredCrop& c) {
    // An in-memory crop gives its size back to the budget before its bytes are handed over.
    if (c.spill.empty()) {
        std::lock_guard lock(mu_);
        held_ -= c.bytes.size();
        return std::move(c.bytes);
    }
    std::ifstream f(c.spill, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    if (f.bad()) throw std::runtime_error("could not read a temporary crop file");
    std::error_code ec;
    // The file is removed as soon as it is read, and spill is cleared so a later take or drop on
    // the same crop does not reach for it again.
    fs::remove(c.spill, ec);
    c.spill.clear();
    return bytes;
}

void CropStore::drop(StoredCrop& c) {
    if (c.spill.empty()) {
        std::lock_guard lock(mu_);
        held_ -= c.bytes.size();
        c.bytes = {};
        return;
    }
    std::error_code ec;
    fs::remove(c.spill, ec);
    c.spill.clear();
}

}  // namespace velumo
