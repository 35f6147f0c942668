#include "platform/rs232/rs232.h"

namespace rs232 {

int MemoryLine::write(const char* data, int count, Clock::time_point) {
    std::string_view bytes(data, static_cast<std::size_t>(count));
    written_.append(bytes);
    if (written_.size() > (1u << 20)) // a long fuzz run must not grow without bound
        written_.erase(0, written_.size() / 2);
    if (peer_)
        queue(peer_(bytes));
    return kOk;
}

int MemoryLine::read_byte(Clock::time_point) {
    if (read_pos_ >= incoming_.size()) {
        incoming_.clear();
        read_pos_ = 0;
        return kTimeout;
    }
    return static_cast<unsigned char>(incoming_[read_pos_++]);
}

} // namespace rs232
