// What pages read: the copy EditAppConfig publishes, never empty, and a copy
// already taken stays as it was.
#include <gtest/gtest.h>

#include <memory>

#include "app/app_state.h"
#include "app/published_app_config.h"

namespace {

TEST(ReadAppConfig, SeesEachEditAtOnceWhileTakenCopiesStay) {
    ASSERT_TRUE(ReadAppConfig());
    EditAppConfig([](AppConfig& c) { c.detConf = 0.3f; });
    const std::shared_ptr<const AppConfig> before = ReadAppConfig();
    EXPECT_FLOAT_EQ(before->detConf, 0.3f);

    EditAppConfig([](AppConfig& c) { c.detConf = 0.8f; });
    EXPECT_FLOAT_EQ(ReadAppConfig()->detConf, 0.8f);
    EXPECT_FLOAT_EQ(TheAppConfig.detConf, 0.8f);
    EXPECT_FLOAT_EQ(before->detConf, 0.3f) << "a copy in use is not changed under its reader";
    EditAppConfig([](AppConfig& c) { c = AppConfig(); });
}

}  // namespace
