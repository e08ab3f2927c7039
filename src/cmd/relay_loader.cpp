#include "cmd/relay_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "relay_module/abi.h"

#ifndef VESTRANE_RELAY_RELPATH
#define VESTRANE_RELAY_RELPATH "../lib/vestrane/vestrane-relay.so"
#endif

namespace vestrane::cmd {

namespace {

// Where the module may be: beside the installed program's library directory,
// or next to the program in a build tree. Both are derived from the real
// executable, never from the working directory or the environment.
std::vector<std::string> moduleCandidates() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string exe(buf, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string dir = exe.substr(0, slash);
    return {dir + "/" VESTRANE_RELAY_RELPATH, dir + "/vestrane-relay.so"};
}

struct Module {
    vestrane_relay_open_fn* open = nullptr;
    std::string error;
};

Module loadModule() {
    Module m;
    const auto candidates = moduleCandidates();
    if (candidates.empty()) {
        m.error = "relay transport not available: cannot locate the program's own executable";
        return m;
    }
    std::string firstError;
    for (const auto& path : candidates) {
        if (::access(path.c_str(), F_OK) != 0) continue;
        // The module stays loaded for the rest of the run: clients it made
        // carry its code.
        void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            if (firstError.empty()) firstError = "cannot load " + path + ": " + ::dlerror();
            continue;
        }
        auto* abi = reinterpret_cast<vestrane_relay_abi_fn*>(::dlsym(h, "vestrane_relay_abi"));
        auto* open = reinterpret_cast<vestrane_relay_open_fn*>(::dlsym(h, "vestrane_relay_open"));
        if (!abi || !open || abi() != VESTRANE_RELAY_ABI) {
            if (firstError.empty()) firstError = path + " does not match this program's version";
            continue;
        }
        m.open = open;
        return m;
    }
    if (firstError.empty()) firstError = "vestrane-relay.so not found (looked in " + candidates.front() + ")";
    m.error = "relay transport not available: " + firstError;
    return m;
}

}  // namespace

base::Result<ClientPtr> openRelayClient(const std::string& backendURL, const std::string& vaultID,
                                        const std::optional<protocol::AgentCredential>& agent) {
    static const Module module = loadModule();
    if (!module.open) return base::Error(module.error, base::ErrCode::TransportUnavailable);
    secretClient* c = module.open(&backendURL, &vaultID, agent ? &*agent : nullptr);
    if (!c) return base::Error("relay transport not available: the module made no client",
                               base::ErrCode::TransportUnavailable);
    return ClientPtr(c);
}

}  // namespace vestrane::cmd
