// A GPIB library with linux-gpib's C interface, opened with dlopen. Internal to platform/gpib.
#pragma once

#include <memory>
#include <string>

#include "platform/gpib/gpib.h"

namespace gpib::detail {

struct Functions {
    int (*ibdev)(int, int, int, int, int, int) = nullptr;
    int (*ibonl)(int, int) = nullptr;
    int (*ibpad)(int, int) = nullptr;
    int (*ibeos)(int, int) = nullptr;
    int (*ibconfig)(int, int, int) = nullptr;
    int (*ibtmo)(int, int) = nullptr;
    int (*ibloc)(int) = nullptr;
    int (*ibrsp)(int, char*) = nullptr;
    int (*ibrd)(int, void*, long) = nullptr;
    int (*ibwrt)(int, const void*, long) = nullptr;
    void (*SendIFC)(int) = nullptr;
    void (*FindLstn)(int, const Addr4882_t*, Addr4882_t*, int) = nullptr;
    void (*ResetSys)(int, const Addr4882_t*) = nullptr;
};

class Library {
  public:
    // Opens the library; on failure `ok()` is false and `error()` says why.
    explicit Library(std::string path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    const Functions& fn() const { return fn_; }
    void* symbol(const char* name) const;

    // Status word and count as the library left them after its last call.
    int status_after_void_call() const;
    long count() const { // on every transfer, so kept inline
        if (thread_ibcntl_)
            return thread_ibcntl_();
        if (thread_ibcnt_)
            return thread_ibcnt_();
        return var_ibcntl_ ? *var_ibcntl_ : *var_ibcnt_;
    }
    // The library's error number of its last call (iberr), or -1 when it exports none.
    int error_number() const;
    // Why its last call failed, in words (kv_backend_last_error); "" when it said none or exports no
    // such function.
    std::string last_error() const;

  private:
    std::string path_;
    std::string error_;
    void* handle_ = nullptr;
    Functions fn_;
    int (*thread_ibsta_)() = nullptr;
    long (*thread_ibcntl_)() = nullptr;
    int (*thread_ibcnt_)() = nullptr;
    int (*thread_iberr_)() = nullptr;
    const char* (*last_error_)() = nullptr;
    const volatile int* var_iberr_ = nullptr;
    const volatile int* var_ibsta_ = nullptr;
    const volatile long* var_ibcntl_ = nullptr;
    const volatile int* var_ibcnt_ = nullptr;
};

// The path the setting names: KV_GPIB, or the bundled VXI-11 library when KV_GPIB_ADAPTER names a
// vxi11: gateway, the bundled adapter library for any other KV_GPIB_ADAPTER, else the bundled
// simulator. Empty with `error` set when the setting is malformed.
std::string configured_path(std::string& error);

} // namespace gpib::detail
