// Releasing the plug-in manager at exit: it goes (and unloads its libraries),
// unless a worker left running at its stop bound may still be inside them.
#include <gtest/gtest.h>

#include "app/services.h"
#include "sfsolve_fixture.h"
#include "tests/support/log_capture.h"

namespace {

const char kKept[] = "warning|Plug-in libraries kept loaded because a worker is still running";

TEST(PluginRelease, AllWorkersJoinedReleasesTheManager) {
    Plugins = std::make_unique<PluginManager>();
    Plugins->LoadDirectory(SfsolveFixtureDir());
    LogCapture log;
    ReleasePluginManager(false);
    EXPECT_EQ(Plugins, nullptr);
    EXPECT_TRUE(log.With(kKept).empty());
}

TEST(PluginRelease, AWorkerStillRunningKeepsTheManagerAndItsLibraries) {
    Plugins = std::make_unique<PluginManager>();
    Plugins->LoadDirectory(SfsolveFixtureDir());
    const PluginManager* manager = Plugins.get();
    ASSERT_EQ(manager->skyfit_solver.size(), 1u);
    LogCapture log;
    ReleasePluginManager(true);
    EXPECT_EQ(Plugins, nullptr);
    EXPECT_EQ(log.With(kKept).size(), 1u);
    // Not destroyed: a destroyed manager has cleared its tables and closed its libraries.
    EXPECT_EQ(manager->skyfit_solver.size(), 1u);
    EXPECT_EQ(manager->libraries.size(), 1u);
}

}  // namespace
