// What both state files share: a save that fails part-way leaves the previous
// file exactly as it was and no temporary file behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/identity.h"
#include "config/config.h"
#include "support/test_home.h"

namespace vestrane {
namespace {

using testing::listDir;
using testing::readText;

class StateFiles : public testing::TempHome {};

// The first save must succeed, so that there is a previous file to compare with after the failed
// save.
TEST_F(StateFiles, FailedSaveLeavesPreviousFile) {
    struct Case {
        const char* file;
        const char* context;
        std::function<base::Status()> first;
        std::function<base::Status()> tooBig;
    };
    // With the 150-byte limit set in the child, a socket path of 4101 characters makes the saved
    // config too large to write.
    const std::string longPath = "/tmp/" + std::string(4096, 's');
    const std::vector<Case> cases = {
        {"config.json", "write config", [] { return config::Save({"local", "/tmp/first.sock", "", ""}); },
         [&] { return config::Save({"local", longPath, "", ""}); }},
        {"agent.json", "write agent identity",
         [] {
             auto id = agent::EnsureRegistered("Bot", "Short");
             return id ? base::Status() : base::Status(id.error());
         },
         [] {
             auto id = agent::EnsureRegistered("", std::string(500, 'd'));
             return id ? base::Status() : base::Status(id.error());
         }},
    };
    for (const auto& c : cases) {
        const std::string path = stateDir() + "/" + c.file;
        ASSERT_TRUE(c.first().ok()) << c.file;
        const std::string before = readText(path);
        // The size limit and the oversized save both happen inside runInChild, whose returned
        // string is "saved" or the error text.
        const std::string err = testing::runInChild([&] {
            testing::limitFileSize(150);
            auto s = c.tooBig();
            return s.ok() ? std::string("saved") : s.error().text();
        });
        // For config.json this is "write config: write <stateDir>/.config.json.tmp-"; the rest of
        // the temporary name is not pinned, so rfind(want, 0) == 0 only tests the prefix.
        const std::string want = std::string(c.context) + ": write " + stateDir() + "/." + c.file + ".tmp-";
        EXPECT_EQ(err.rfind(want, 0), 0u) << err;
        EXPECT_TRUE(err.ends_with(": File too large")) << err;
        EXPECT_EQ(readText(path), before) << c.file;
        // Any name containing ".tmp-" left behind means the failed save kept its temporary file.
        auto names = listDir(stateDir());
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n.find(".tmp-") != n.npos; }),
                  0)
            << c.file;
    }
}

}  // namespace
}  // namespace vestrane
