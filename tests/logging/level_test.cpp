#include "logging/level.h"

#include <gtest/gtest.h>

namespace zovi::logging {
namespace {

TEST(ParseLevel, AcceptsNamesInAnyCase) {
  std::string error;
  EXPECT_EQ(ParseLevel("debug", &error), Level::Debug);
  EXPECT_EQ(ParseLevel("DEBUG", &error), Level::Debug);
  EXPECT_EQ(ParseLevel("dEbUg", &error), Level::Debug);
  EXPECT_FALSE(ParseLevel(" info", &error));
  EXPECT_EQ(error, "unrecognized level: \" info\"");
}

}  // namespace
}  // namespace zovi::logging
