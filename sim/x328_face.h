// The simulated decade's face on an ANSI X3.28 serial line: a slave that answers to its group and
// unit address. Fed the master's bytes one at a time; hands back what the decade sends in answer.
#pragma once

#include <string>
#include <vector>

#include "sim/decade_model.h"

namespace sim {

struct X328Faults {
    int nak_frames = 0;      // refuse this many data frames with NAK
    int stray_answers = 0;   // answer this many frames with STX instead of ACK
    int bad_bcc_blocks = 0;  // send this many blocks with a wrong block check
    bool eot_answer = false; // EOT in place of the answer byte
    bool eot_block = false;  // EOT in place of the block
    bool silent = false;     // answer nothing at all
    bool no_closing = false; // no EOT after the master's ACK
};

class X328Face {
  public:
    X328Face(Decade& decade, int group, int unit, bool bcc)
        : decade_(decade), group_(group), unit_(unit), bcc_(bcc) {}

    std::string feed(unsigned char byte);
    X328Faults& faults() { return faults_; }
    // Every complete frame the decade saw, addressed to it or not.
    const std::vector<std::string>& frames() const { return frames_; }
    int blocks_sent() const { return blocks_sent_; }
    int acks_received() const { return acks_; }
    int naks_received() const { return naks_; }

    static unsigned char block_check(const std::string& text_and_etx);

  private:
    enum class State { Idle, Header, Text, Check, AwaitAck };
    std::string frame_done();
    std::string block();
    bool addressed() const;

    Decade& decade_;
    int group_, unit_;
    bool bcc_;
    X328Faults faults_;
    State state_ = State::Idle;
    std::string frame_;
    std::string header_;
    std::string text_;
    std::vector<std::string> frames_;
    int blocks_sent_ = 0, acks_ = 0, naks_ = 0;
};

} // namespace sim
