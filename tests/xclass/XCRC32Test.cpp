// The checksums against the published check values of their definitions.
#include "xclass/XCRC32.h"

#include <gtest/gtest.h>

#include <string>

TEST(XChecksums, CRC32AndFnv1aGiveTheirCheckValues)
{
    const std::string nine = "123456789";
    EXPECT_EQ(XCRC32(nine.data(), nine.size()), 0xCBF43926u);
    // Two pieces give what the whole gives.
    EXPECT_EQ(XCRC32(nine.data() + 4, 5, XCRC32(nine.data(), 4)), 0xCBF43926u);
    EXPECT_EQ(XFnv1aHex(""), "cbf29ce484222325");
    EXPECT_EQ(XFnv1aHex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(XFnv1aHex("foobar"), "85944171f73967e8");
}
