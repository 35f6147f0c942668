// One TCP connection to a VXI-11 gateway's core channel, through libtirpc, with a time-out of its own
// on every call and a connect time-out, so no call waits longer than it was given.
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/gpib/vxi11/setting.h"
#include "vxi11.h"

namespace vxi11 {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

inline constexpr Millis kConnectTimeout{3000};
inline constexpr int kPortmapperPort = 111;

// Writing to a connection the gateway closed raises SIGPIPE, which would end the program: held
// back for the call and taken off again if this call raised it.
class QuietPipe {
  public:
    QuietPipe();
    ~QuietPipe();
    // After a failed call: takes off a SIGPIPE it raised while held back.
    void take_raised();
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

  private:
    sigset_t old_;
    bool was_blocked_ = false;
};

enum class Outcome {
    kOk,
    kTimeout,   // no reply in time: the reply may still come, so the channel is out of step
    kLost,      // the connection broke
    kMalformed, // a reply that does not decode
    kRefused,   // the gateway answered the call with an RPC error (no such procedure, say)
};

class Channel {
  public:
    // Connects to where.port, or to the port that the portmapper on `portmapper_port` names for the
    // core channel. nullptr with `error` saying why.
    static std::unique_ptr<Channel> open(const Where& where, int portmapper_port, std::string& error);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // One call of a generated stub. `error()` then names an outcome other than kOk.
    template <typename Arg, typename Res>
    Outcome call(enum clnt_stat (*stub)(Arg*, Res*, CLIENT*), Arg* arg, Res* res, Millis timeout) {
        prepare(timeout);
        QuietPipe quiet;
        enum clnt_stat status = stub(arg, res, client_);
        if (status != RPC_SUCCESS)
            quiet.take_raised();
        return finish(status);
    }
    const std::string& error() const { return error_; }
    int port() const { return port_; }

  private:
    Channel(CLIENT* client, int port) : client_(client), port_(port) {}
    void prepare(Millis timeout);
    Outcome finish(enum clnt_stat status);

    CLIENT* client_;
    int port_;
    std::string error_;
};

} // namespace vxi11
