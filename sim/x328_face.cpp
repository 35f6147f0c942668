#include "sim/x328_face.h"

#include <cctype>

namespace sim {

namespace {
constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06, NAK = 0x15;

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
} // namespace

unsigned char X328Face::block_check(const std::string& text_and_etx) {
    unsigned char x = 0;
    for (char c : text_and_etx)
        x ^= static_cast<unsigned char>(c);
    return static_cast<unsigned char>(x | 0x80);
}

bool X328Face::addressed() const {
    return header_.size() >= 6 && header_[0] == header_[1] && header_[2] == header_[3] &&
           hex_digit(header_[0]) == group_ && hex_digit(header_[2]) == unit_;
}

std::string X328Face::block() {
    ++blocks_sent_;
    std::string text = decade_.reply() + ETX;
    std::string out = STX + text;
    if (bcc_) {
        unsigned char check = block_check(text);
        if (faults_.bad_bcc_blocks > 0) {
            --faults_.bad_bcc_blocks;
            check = static_cast<unsigned char>(check ^ 0x01);
        }
        out += static_cast<char>(check);
    }
    state_ = State::AwaitAck;
    return out;
}

std::string X328Face::frame_done() {
    frames_.push_back(frame_);
    state_ = State::Idle;
    if (!addressed() || faults_.silent)
        return {};
    bool poll = frame_.back() == ENQ;
    std::string function = header_.substr(4, 2);
    if (poll && function == "po")
        return faults_.eot_block ? std::string(1, EOT) : block();
    if (!poll && bcc_ && static_cast<unsigned char>(frame_.back()) != block_check(text_ + ETX))
        return std::string(1, NAK);
    if (faults_.eot_answer)
        return std::string(1, EOT);
    if (faults_.nak_frames > 0) {
        --faults_.nak_frames;
        return std::string(1, NAK);
    }
    if (faults_.stray_answers > 0) {
        --faults_.stray_answers;
        return std::string(1, STX);
    }
    if (!poll) {
        std::string message = text_;
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        decade_.apply(message);
    }
    return std::string(1, ACK);
}

std::string X328Face::feed(unsigned char byte) {
    char c = static_cast<char>(byte);
    if (state_ == State::AwaitAck && c != EOT) {
        if (c == ACK) {
            ++acks_;
            state_ = State::Idle;
            return faults_.no_closing ? std::string() : std::string(1, EOT);
        }
        if (c == NAK) {
            ++naks_;
            return block();
        }
        return {};
    }
    if (c == EOT) { // every frame of the master starts here
        state_ = State::Header;
        frame_ = c;
        header_.clear();
        text_.clear();
        return {};
    }
    frame_ += c;
    switch (state_) {
    case State::Idle:
    case State::AwaitAck:
        return {};
    case State::Header:
        if (header_.size() < 6) {
            header_ += c;
            return {};
        }
        if (c == ENQ)
            return frame_done();
        if (c == STX) {
            state_ = State::Text;
            return {};
        }
        state_ = State::Idle; // not a frame
        return {};
    case State::Text:
        if (c == ETX) {
            if (bcc_) {
                state_ = State::Check;
                return {};
            }
            return frame_done();
        }
        text_ += c;
        return {};
    case State::Check:
        return frame_done();
    }
    return {};
}

} // namespace sim
