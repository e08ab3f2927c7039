// Commands whose transport is not built yet answer with an error, never success.
#include <iostream>

#include "cmd/cmd.h"

namespace vestrane::cmd {

namespace {
int notYet(const char* name) {
    std::cerr << "Error: " << name << " is not available yet\n";
    return 4;
}
}  // namespace

int runConnect(const std::vector<std::string>&) { return notYet("connect"); }
int runList(const std::vector<std::string>&) { return notYet("list"); }
int runSearch(const std::vector<std::string>&) { return notYet("search"); }
int runGet(const std::vector<std::string>&) { return notYet("get"); }
int runAdd(const std::vector<std::string>&) { return notYet("add"); }
int runStatus() { return notYet("status"); }

}  // namespace vestrane::cmd
