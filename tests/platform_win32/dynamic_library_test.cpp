/*
 * Checks Windows library loading: a missing file gives null and an error text, while kernel32.dll
 * loads and yields an address for an existing export only.
 */
#include "platform/dynamic_library.h"
#include "mini_check.h"

#include <string>

int main() {
    std::string error;
    CHECK(platform::LoadLibraryFile("C:\\nonexistent\\cam_none.dll", &error) == nullptr);
    CHECK(!error.empty());
    platform::LibraryHandle kernel = platform::LoadLibraryFile("kernel32.dll", &error);
    CHECK(kernel != nullptr);
    CHECK(platform::FindSymbol(kernel, "GetTickCount") != nullptr);
    CHECK(platform::FindSymbol(kernel, "NoSuchExport") == nullptr);
    return CheckSummary(5);
}
