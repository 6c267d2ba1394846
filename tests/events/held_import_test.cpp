// An event held beside the database at a stop moves to its folder at the
// next start. A kill at any step of that move leaves the event whole in one
// of the two places, and the start after it finishes the move: no held file
// is left behind and the event's folder holds it once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "events/event_temp_files.h"
#include "events/held_events.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Killed {};

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A held event as a stop writes it: picture, clip and sidecar, and the
// marker naming its folder.
std::string HoldEvent(const fs::path& held, const fs::path& destination) {
    fs::create_directories(held);
    const std::string base = (held / "20240812_235958_cam1_5").string();
    WriteText(base + ".png", "picture");
    WriteText(base + ".mp4", "clip");
    const nlohmann::json sidecar = {{"event_id", 5}, {"files", {{"image", base + ".png"}, {"video", base + ".mp4"}}}};
    WriteText(base + ".json", sidecar.dump());
    EXPECT_EQ(MarkHeldEvent(base, destination.string()), 0);
    return base;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

TEST(HeldImport, AMoveKilledAtAnyStepIsFinishedAtTheNextStart) {
    const std::set<std::string> arrived = {"20240812_235958_cam1_5.png", "20240812_235958_cam1_5.mp4",
                                           "20240812_235958_cam1_5.json",
                                           fs::path(KeptMarkerFor("20240812_235958_cam1_5")).filename().string()};
    int steps = 0;
    {
        TempDir dir;
        HoldEvent(dir / "held", dir / "cam1");
        ImportHeldEvents(dir / "held", [&] { ++steps; });
        EXPECT_EQ(Names(dir / "cam1"), arrived);
    }
    ASSERT_GT(steps, 3);
    for (int kill = 1; kill <= steps; ++kill) {
        SCOPED_TRACE("killed after step " + std::to_string(kill));
        TempDir dir;
        HoldEvent(dir / "held", dir / "cam1");
        int step = 0;
        EXPECT_THROW(ImportHeldEvents(dir / "held",
                                      [&] {
                                          if (++step == kill) throw Killed{};
                                      }),
                     Killed);
        const HeldImport import = ImportHeldEvents(dir / "held");
        EXPECT_EQ(import.moved, 1u);
        EXPECT_EQ(import.waiting, 0u);
        EXPECT_TRUE(Names(dir / "held").empty()) << *Names(dir / "held").begin();
        EXPECT_EQ(Names(dir / "cam1"), arrived);
    }
}

}  // namespace
