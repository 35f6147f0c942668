// A serial line in memory for tests: what the far end says is queued by a peer function that sees
// every write. A read with nothing queued times out at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/rs232/rs232.h"

namespace test {

class MemoryLine : public rs232::Line {
  public:
    using Peer = std::function<std::string(std::string_view written)>;
    explicit MemoryLine(Peer peer = {}) : peer_(std::move(peer)) {}
    int configure(long, int, int, int) override { return rs232::kOk; }
    int write(const char* data, int count, rs232::Clock::time_point) override;
    int read_byte(rs232::Clock::time_point) override;
    void flush_input() override {
        incoming_.clear();
        read_pos_ = 0;
    }

    void queue(std::string_view bytes) { incoming_.append(bytes); }
    const std::string& written() const { return written_; }

  private:
    Peer peer_;
    std::string incoming_;
    std::size_t read_pos_ = 0;
    std::string written_;
};

} // namespace test
