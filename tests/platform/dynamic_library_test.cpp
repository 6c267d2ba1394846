/*
 * Loads shared libraries and looks up symbols by name: a failed load gives null plus an error
 * text, and an unknown symbol gives null from a valid handle.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

TEST(DynamicLibrary, MissingFileReportsError) {
    std::string error;
    EXPECT_EQ(platform::LoadLibraryFile("/nonexistent/cam_none.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(DynamicLibrary, FindsSymbolInSystemLibrary) {
    std::string error;
    platform::LibraryHandle libm = platform::LoadLibraryFile("libm.so.6", &error);
    ASSERT_NE(libm, nullptr) << error;
    EXPECT_NE(platform::FindSymbol(libm, "cos"), nullptr);
    EXPECT_EQ(platform::FindSymbol(libm, "no_such_symbol_here"), nullptr);
    platform::UnloadLibrary(libm);
}
