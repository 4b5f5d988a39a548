// The fuzzers' input, read as numbers in order: little-endian, and zero for every byte read past
// the end, so that any input, however short, is a whole run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel::fuzzing {

class ByteReader {
  public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() {
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | U8() << 8);
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | static_cast<uint32_t>(U16()) << 16;
    }

  private:
    const uint8_t* data_;
    size_t size_, pos_ = 0;
};

}  // namespace orvel::fuzzing
