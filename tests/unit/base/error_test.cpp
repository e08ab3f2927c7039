#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"

using namespace vestrane::base;

constexpr ErrCode kDenied{"test.denied"};
constexpr ErrCode kExpired{"test.expired"};

TEST(Error, WrapKeepsIdentityThroughLayers) {
    const Error inner("remote request denied", kDenied);
    const Error outer = inner.wrap("poll auth result").wrap("get secret");
    EXPECT_EQ(outer.text(), "get secret: poll auth result: remote request denied");
    EXPECT_TRUE(outer.is(kDenied));
    // Identities are names: one spelled the same elsewhere is the same.
    EXPECT_TRUE(outer.is(ErrCode{std::string_view("test.denied")}));
    EXPECT_FALSE(outer.is(kExpired));
    EXPECT_EQ(inner.text(), "remote request denied");  // the original is untouched
}

TEST(Error, FromErrnoNamesTheCall) {
    const Error e = Error::fromErrno("open /x", ENOENT);
    EXPECT_EQ(e.text(), "open /x: No such file or directory");
    EXPECT_EQ(e.sysErrno(), ENOENT);
    EXPECT_TRUE(e.wrap("read config").is(kNotExist));
    EXPECT_FALSE(Error::fromErrno("open /x", EACCES).is(kNotExist));
}

TEST(Error, ResultHoldsValueOrError) {
    Result<int> good = 3;
    Result<int> bad = Error("late", kExpired);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 3);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().is(kExpired));
    Status fine;
    EXPECT_TRUE(fine.ok());
}

// TRY gives the value on success and returns the error otherwise, with
// TRY_WRAP's prefix; uses nest.
Result<int> half(int v) {
    if (v % 2) return Error("odd");
    return v / 2;
}
Status checkEven(int v) {
    if (v % 2) return Error("odd", kDenied);
    return {};
}
Result<int> quarter(int v) { return TRY(half(TRY_WRAP("second", half(v)))); }
Result<int> evenHalf(int v) {
    TRY_WRAP("check", checkEven(v));
    return TRY(half(v));
}

TEST(Error, TryReturnsTheErrorOrGivesTheValue) {
    EXPECT_EQ(*quarter(8), 2);
    EXPECT_EQ(quarter(6).error().text(), "odd");
    EXPECT_EQ(quarter(5).error().text(), "second: odd");
    EXPECT_EQ(*evenHalf(4), 2);
    EXPECT_EQ(evenHalf(3).error().text(), "check: odd");
    EXPECT_TRUE(evenHalf(3).error().is(kDenied));
}
