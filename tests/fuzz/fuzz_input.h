// The fuzz input as one stream of bytes that the target and its fake far end both read from, in the
// order they need them. Once it runs dry every read gives -1 and the far end falls silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int next() { return pos_ < size_ ? data_[pos_++] : -1; }
    int next_or(int fallback) {
        int b = next();
        return b < 0 ? fallback : b;
    }
    // Up to `limit` bytes, their number taken from the stream, NUL bytes kept out of the text.
    std::string text(std::size_t limit) {
        std::string out;
        std::size_t n = static_cast<std::size_t>(next_or(0)) % (limit + 1);
        for (std::size_t i = 0; i < n; ++i) {
            int b = next();
            if (b < 0)
                break;
            out += static_cast<char>(b == 0 ? '0' : b);
        }
        return out;
    }
    bool empty() const { return pos_ >= size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace fuzz
