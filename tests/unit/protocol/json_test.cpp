#include <gtest/gtest.h>

#include "protocol/json.h"
#include "protocol/messages.h"

using namespace vestrane::protocol;

TEST(Json, Smoke) {
    ProtocolError e{"not_found", "a<b"};
    EXPECT_EQ(encode(e), R"({"code":"not_found","message":"a\u003cb"})");
}
