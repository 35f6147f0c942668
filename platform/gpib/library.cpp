#include "platform/gpib/library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "platform/install_paths.h"

namespace gpib::detail {

namespace {

template <typename F> bool bind(void* handle, const char* name, F& target, std::string& missing) {
    target = reinterpret_cast<F>(dlsym(handle, name));
    if (target == nullptr) {
        missing += missing.empty() ? name : std::string(", ") + name;
        return false;
    }
    return true;
}

} // namespace

Library::Library(std::string path) : path_(std::move(path)) {
    dlerror();
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = std::string("cannot be loaded: ") + (why ? why : "unknown reason");
        return;
    }
    std::string missing;
    bind(handle_, "ibdev", fn_.ibdev, missing);
    bind(handle_, "ibonl", fn_.ibonl, missing);
    bind(handle_, "ibpad", fn_.ibpad, missing);
    bind(handle_, "ibeos", fn_.ibeos, missing);
    bind(handle_, "ibconfig", fn_.ibconfig, missing);
    bind(handle_, "ibtmo", fn_.ibtmo, missing);
    bind(handle_, "ibloc", fn_.ibloc, missing);
    bind(handle_, "ibrsp", fn_.ibrsp, missing);
    bind(handle_, "ibrd", fn_.ibrd, missing);
    bind(handle_, "ibwrt", fn_.ibwrt, missing);
    bind(handle_, "SendIFC", fn_.SendIFC, missing);
    bind(handle_, "FindLstn", fn_.FindLstn, missing);
    bind(handle_, "ResetSys", fn_.ResetSys, missing);

    // Thread-local status where the library has it, else its global variables.
    thread_ibsta_ = reinterpret_cast<int (*)()>(dlsym(handle_, "ThreadIbsta"));
    thread_ibcntl_ = reinterpret_cast<long (*)()>(dlsym(handle_, "ThreadIbcntl"));
    thread_ibcnt_ = reinterpret_cast<int (*)()>(dlsym(handle_, "ThreadIbcnt"));
    thread_iberr_ = reinterpret_cast<int (*)()>(dlsym(handle_, "ThreadIberr"));
    last_error_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "kv_backend_last_error"));
    var_iberr_ = static_cast<const volatile int*>(dlsym(handle_, "iberr"));
    var_ibsta_ = static_cast<const volatile int*>(dlsym(handle_, "ibsta"));
    var_ibcntl_ = static_cast<const volatile long*>(dlsym(handle_, "ibcntl"));
    var_ibcnt_ = static_cast<const volatile int*>(dlsym(handle_, "ibcnt"));
    if (thread_ibsta_ == nullptr && var_ibsta_ == nullptr)
        missing += missing.empty() ? "ThreadIbsta or ibsta" : ", ThreadIbsta or ibsta";
    if (thread_ibcntl_ == nullptr && thread_ibcnt_ == nullptr && var_ibcntl_ == nullptr &&
        var_ibcnt_ == nullptr)
        missing += missing.empty() ? "ThreadIbcnt or ibcnt" : ", ThreadIbcnt or ibcnt";
    if (!missing.empty())
        error_ = "lacks " + missing;
}

Library::~Library() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

void* Library::symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

int Library::status_after_void_call() const {
    int s = thread_ibsta_ ? thread_ibsta_() : *var_ibsta_;
    return s & 0xFFFF;
}

int Library::error_number() const {
    if (thread_iberr_)
        return thread_iberr_();
    return var_iberr_ ? *var_iberr_ : -1;
}

std::string Library::last_error() const {
    const char* why = last_error_ ? last_error_() : nullptr;
    return why ? why : "";
}

std::string configured_path(std::string& error) {
    if (const char* env = std::getenv("KV_GPIB")) {
        if (*env == '\0') {
            error = "KV_GPIB is set but empty: name a GPIB library (such as libgpib.so.0) or unset it "
                    "to use the simulator";
            return {};
        }
        return env;
    }
    // A bundled library, found from the executable: installed or in the build tree alike.
    const char* adapter = std::getenv("KV_GPIB_ADAPTER");
    if (adapter != nullptr && *adapter == '\0') {
        error = "KV_GPIB_ADAPTER is set but empty: name the adapter (a serial device, tcp:HOST[:PORT] or "
                "vxi11:HOST) or unset it to use the simulator";
        return {};
    }
    const char* name = "libkvsim-gpib.so";
    if (adapter != nullptr && *adapter != '\0')
        name = std::strncmp(adapter, "vxi11:", 6) == 0 ? "libkv-vxi11-gpib.so" : "libkv-adapter-gpib.so";
    return platform::install::bundled_library(name).string();
}

} // namespace gpib::detail
