// Encoded crops held between rendering and saving: in memory up to a budget, then in a private temporary
// folder.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velumo {

constexpr size_t kCropMemoryBudgetBytes = size_t(256) << 20;

// One encoded picture: its bytes, or the temporary file they were moved to.
struct StoredCrop {
    std::vector<uint8_t> bytes;
    std::string spill;
};

class CropStore {
  public:
    explicit CropStore(size_t budget = kCropMemoryBudgetBytes) : budget_(budget) {}
    ~CropStore();
    CropStore(const CropStore&) = delete;
    CropStore& operator=(const CropStore&) = delete;

    // Keeps the bytes; over the budget they go to a file (throws std::runtime_error when it cannot be
    // written).
    StoredCrop put(std::vector<uint8_t> bytes);
    // The bytes back; a spilled file is removed once read.
    std::vector<uint8_t> take(StoredCrop& c);
    // Forgets a crop that will not be saved.
    void drop(StoredCrop& c);

  private:
    std::mutex mu_;
    size_t budget_;
    size_t held_ = 0;
    std::string dir_;
    uint64_t count_ = 0;
};

}  // namespace velumo
