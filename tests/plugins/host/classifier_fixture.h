#pragma once
// Loads the fixture classifier plug-ins through the real plug-in manager and
// reads back what they were handed.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugins/host/plugin_manager.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

inline std::string ClsFixture(const std::string& kind, const std::string& file) {
    return std::string(VT_CLS_FIXTURES) + "/" + kind + "/" + file + ".so";
}

// Lines the fixtures appended to the record file during one test.
class FixtureRecorder {
public:
    FixtureRecorder() { env_.Set("VT_FIXTURE_RECORD", path()); }
    std::string path() const { return dir_ / "record.txt"; }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in(path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Lines that start with `prefix`, with the prefix removed.
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : Lines())
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    void Clear() const { std::filesystem::remove(path()); }

private:
    TempDir dir_;
    ScopedEnv env_;
};
