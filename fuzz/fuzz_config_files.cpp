// The configuration and agent identity loaders on arbitrary file contents.
// Whatever they accept must survive being saved and loaded again unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/identity.h"
#include "config/config.h"
#include "fuzz_common.h"

namespace {

using namespace vestrane;
using fuzz::fail;

std::string g_home;
std::string g_configPath;
std::string g_agentPath;

void writeFile(const std::string& path, std::string_view data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot write the fuzz input file", path);
    std::size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n <= 0) fail("cannot write the fuzz input file", path);
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void removeHome() {
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
}

void checkConfig() {
    auto cfg = config::Load();
    if (!cfg) return;
    if (auto s = cfg->Validate(); !s.ok()) fail("loaded config does not validate", s.error().text());
    if (auto s = config::Save(*cfg); !s.ok()) {
        fail("loaded config cannot be saved", s.error().text());
    }
    auto back = config::Load();
    if (!back) fail("saved config does not load", back.error().text());
    // The writer replaces invalid UTF-8, so that much may change.
    if (back->Mode != cfg->Mode || back->SocketPath != json::sanitizeUtf8(cfg->SocketPath) ||
        back->BackendURL != json::sanitizeUtf8(cfg->BackendURL) ||
        back->VaultID != json::sanitizeUtf8(cfg->VaultID)) {
        fail("config changed on save and load", json::encode(*cfg), json::encode(*back));
    }
}

void checkAgent() {
    auto id = agent::Load();
    if (!id) return;
    if (id->ID.empty() || id->Secret.empty()) fail("incomplete identity loaded");
    if (auto s = agent::Save(&*id); !s.ok()) fail("loaded identity cannot be saved", s.error().text());
    auto back = agent::Load();
    if (!back) fail("saved identity does not load", back.error().text());
    if (back->ID != json::sanitizeUtf8(id->ID) || back->Secret != json::sanitizeUtf8(id->Secret) ||
        back->Name != json::sanitizeUtf8(id->Name) ||
        back->Description != json::sanitizeUtf8(id->Description)) {
        fail("identity changed on save and load", json::encode(*id), json::encode(*back));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Memory-backed when possible: the saves sync their files.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/vestrane-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) fail("cannot make a temporary home");
    g_home = tmpl;
    std::filesystem::create_directories(g_home + "/.vestrane");
    ::setenv("HOME", g_home.c_str(), 1);
    g_configPath = g_home + "/.vestrane/config.json";
    g_agentPath = g_home + "/.vestrane/agent.json";
    std::atexit(removeHome);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    writeFile(g_configPath, bytes);
    writeFile(g_agentPath, bytes);
    checkConfig();
    checkAgent();
    return 0;
}
