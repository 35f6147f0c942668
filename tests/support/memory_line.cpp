#include "tests/support/memory_line.h"

namespace test {

int MemoryLine::write(const char* data, int count, rs232::Clock::time_point) {
    std::string_view bytes(data, static_cast<std::size_t>(count));
    written_.append(bytes);
    if (peer_)
        queue(peer_(bytes));
    return rs232::kOk;
}

int MemoryLine::read_byte(rs232::Clock::time_point) {
    if (read_pos_ >= incoming_.size()) {
        incoming_.clear();
        read_pos_ = 0;
        return rs232::kTimeout;
    }
    return static_cast<unsigned char>(incoming_[read_pos_++]);
}

} // namespace test
