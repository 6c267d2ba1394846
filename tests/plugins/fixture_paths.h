#pragma once
// Where the fixture plug-ins of each scenario are built.
#include <string>

inline std::string FixtureDir(const std::string& scenario) {
    return std::string(VT_FIXTURE_ROOT) + "/" + scenario;
}

inline std::string FixturePath(const std::string& scenario, const std::string& file) {
    return FixtureDir(scenario) + "/" + file;
}
