#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"

using namespace vestrane::base;

TEST(Error, WrapKeepsIdentityThroughLayers) {
    const Error inner = errDenied();
    const Error outer = inner.wrap("poll auth result").wrap("get secret");
    EXPECT_EQ(outer.text(), "get secret: poll auth result: remote request denied");
    EXPECT_TRUE(outer.is(ErrCode::Denied));
    EXPECT_FALSE(outer.is(ErrCode::Expired));
    EXPECT_EQ(inner.text(), "remote request denied");  // the original is untouched
}

TEST(Error, FromErrnoNamesTheCall) {
    const Error e = Error::fromErrno("open /x", ENOENT);
    EXPECT_EQ(e.text(), "open /x: No such file or directory");
    EXPECT_EQ(e.sysErrno(), ENOENT);
    EXPECT_TRUE(e.wrap("read config").is(ErrCode::NotExist));
    EXPECT_FALSE(Error::fromErrno("open /x", EACCES).is(ErrCode::NotExist));
}

TEST(Error, ResultHoldsValueOrError) {
    Result<int> good = 3;
    Result<int> bad = errTimedOut();
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 3);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().is(ErrCode::TimedOut));
    Status fine;
    EXPECT_TRUE(fine.ok());
}
