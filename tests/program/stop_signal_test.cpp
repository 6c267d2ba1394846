// A service manager's SIGTERM, Ctrl+C and a closed terminal end vtgui the way
// closing the window does: one shut-down, status 0, and it is in the log file.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/program/station_process.h"
#include "tests/support/temp_dir.h"

namespace {

using std::chrono::seconds;

TEST(StopSignal, EndsTheStationThroughItsShutDownWithStatusZero) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir dir;
        VirtualDisplay display;
        ASSERT_FALSE(display.Name().empty());
        StationProcess station(display.Name(), dir / "profile", dir / "out.txt");
        ASSERT_TRUE(station.LogShowsWithin("Display scale:", seconds(20))) << station.Output();
        ASSERT_TRUE(station.Signal(sig));
        EXPECT_EQ(station.Wait(seconds(20)), 0) << "signal " << sig << "\n" << station.Output();
        const std::string log = station.LogText();
        EXPECT_NE(log.find("Stop requested by signal " + std::to_string(sig)), std::string::npos) << log;
        EXPECT_NE(log.find("Shut-down complete"), std::string::npos) << log;
        // The sequence ran once.
        EXPECT_EQ(log.find("Shutting down"), log.rfind("Shutting down")) << log;
    }
}

}  // namespace
