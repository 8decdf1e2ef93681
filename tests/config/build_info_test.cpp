// The build values come from the build in their fixed forms, and the store hands out the copy.
#include "config/build_info.h"

#include <gtest/gtest.h>

#include <regex>

#include "config/config_store.h"

namespace zovi::config {
namespace {

TEST(BuildInfo, ValuesHaveTheirFixedForms) {
  EXPECT_TRUE(std::regex_match(ApplicationBuildVersion, std::regex(R"(\d+\.\d+\.\d+)")))
      << ApplicationBuildVersion;
  EXPECT_TRUE(
      std::regex_match(ApplicationBuildTimestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")))
      << ApplicationBuildTimestamp;
  EXPECT_TRUE(std::regex_match(ApplicationBuildHash, std::regex("[0-9a-f]{7}"))) << ApplicationBuildHash;
}

TEST(BuildInfo, StoreCarriesTheCopiedValues) {
  auto info = CreateApplicationBuildInfo();
  EXPECT_EQ(info->Version, ApplicationBuildVersion);
  EXPECT_EQ(info->Timestamp, ApplicationBuildTimestamp);
  EXPECT_EQ(info->Hash, ApplicationBuildHash);
  auto store = NewConfigurationStore(info, "");
  EXPECT_EQ(&store->GetApplicationBuildInfo(), info.get());
}

}  // namespace
}  // namespace zovi::config
