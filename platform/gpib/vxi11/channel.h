// One TCP connection to a VXI-11 gateway's core channel, with a time-out of its own on every call and
// a connect time-out, so no call waits longer than it was given. The generated stubs and libtirpc's
// XDR routines code the calls; the record marking and the socket are this class's own, so that a call
// costs one send and one receive: no signal mask (sends never raise SIGPIPE) and the socket's
// time-out set only when it changes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpib/vxi11/setting.h"
#include "vxi11.h"

namespace vxi11 {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

inline constexpr Millis kConnectTimeout{3000};
inline constexpr int kPortmapperPort = 111;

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
        timeout_ = timeout;
        return finish(stub(arg, res, &client_));
    }
    // One call by procedure number and XDR routines.
    Outcome call(rpcproc_t proc, xdrproc_t xargs, void* args, xdrproc_t xres, void* res, Millis timeout);
    const std::string& error() const { return error_; }
    enum clnt_stat status() const { return status_; }
    int port() const { return port_; }
    // A connection to host:port for program prog, version vers; nullptr with `error` saying why.
    static std::unique_ptr<Channel> connect(const std::string& host, int port, rpcprog_t prog, rpcvers_t vers,
                                            std::string& error);

  private:
    Channel(int fd, rpcprog_t prog, rpcvers_t vers, int port);
    static enum clnt_stat client_call(CLIENT* c, rpcproc_t proc, xdrproc_t xargs, void* args, xdrproc_t xres,
                                      void* res, timeval);
    enum clnt_stat transact(rpcproc_t proc, xdrproc_t xargs, void* args, xdrproc_t xres, void* res);
    bool encode(rpcproc_t proc, xdrproc_t xargs, void* args);
    enum clnt_stat send_all(Clock::time_point deadline);
    // Reads one whole record (its fragments joined) into record_.
    enum clnt_stat receive(Clock::time_point deadline);
    enum clnt_stat fill(std::size_t n, Clock::time_point deadline);
    Outcome finish(enum clnt_stat status);

    CLIENT client_{}; // what the generated stubs call through: its call is transact()
    int fd_;
    rpcprog_t prog_;
    rpcvers_t vers_;
    int port_;
    u_int32_t xid_;
    Millis timeout_{0};
    Millis socket_timeout_{-1};  // the socket's receive time-out as last set
    bool first_receive_ = false; // the call's first receive, right after its send
    std::vector<char> out_;      // the call being sent, behind its record mark
    std::size_t out_len_ = 0;
    std::vector<char> in_; // bytes received and not yet taken
    std::size_t in_begin_ = 0, in_end_ = 0;
    std::vector<char> record_; // a reply's record, when it came in more than one fragment
    const char* reply_ = nullptr;
    std::size_t reply_len_ = 0;
    enum clnt_stat status_ = RPC_SUCCESS;
    std::string error_;
};

} // namespace vxi11
