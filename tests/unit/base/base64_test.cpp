#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"

using namespace vestrane::base;

TEST(Base64, EncodeBothAlphabetsWithAndWithoutPadding) {
    struct Case {
        std::string in;
        const char* std;
        const char* rawUrl;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8"},
        {"\xfb\xef\xbe", "++++", "----"},
        {std::string("\x00\x00\x00\xff\xff\xff", 6), "AAAA////", "AAAA____"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.in), c.std);
        EXPECT_EQ(base64Encode(c.in, Base64Alphabet::UrlSafe, Base64Padding::Without), c.rawUrl);
    }
    EXPECT_EQ(base64Encode("\xfb\xff", Base64Alphabet::UrlSafe, Base64Padding::With), "-_8=");
    EXPECT_EQ(base64Encode("\xfb\xff", Base64Alphabet::Standard, Base64Padding::Without), "+/8");
}

TEST(Base64, DecodeStdRoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        auto r = base64DecodeStd(base64Encode(all.substr(0, n)));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, all.substr(0, n));
    }
}

TEST(Base64, DecodeStdIsStrict) {
    struct Case {
        const char* in;
        bool ok;
        std::string result;  // the decoded bytes or the error text
    };
    const Case cases[] = {
        {"", true, ""},
        {"Zm9vYmFy", true, "foobar"},
        {"Zg==", true, "f"},
        {"Zm8=", true, "fo"},
        {"Zm\r\n9v\nYg=\r=\n", true, "foob"},
        {"+/8=", true, "\xfb\xff"},
        {"Zg", false, "illegal base64 data at input byte 2"},
        {"Zm8", false, "illegal base64 data at input byte 3"},
        {"Zg=", false, "illegal base64 data at input byte 3"},
        {"Zg===", false, "illegal base64 data at input byte 4"},
        {"=", false, "illegal base64 data at input byte 0"},
        {"Z===", false, "illegal base64 data at input byte 1"},
        {"Zm8=Zm8=", false, "illegal base64 data at input byte 4"},
        {"Zm 9v", false, "illegal base64 data at input byte 2"},
        {"Zm\t9v", false, "illegal base64 data at input byte 2"},
        {"-_8=", false, "illegal base64 data at input byte 0"},
        {"Zm9v.", false, "illegal base64 data at input byte 4"},
    };
    for (const auto& c : cases) {
        auto r = base64DecodeStd(c.in);
        ASSERT_EQ(r.ok(), c.ok) << c.in;
        EXPECT_EQ(r.ok() ? *r : r.error().text(), c.result) << c.in;
    }
}
