#pragma once
// UTF-8 <-> UTF-16 for the Windows calls.
#include <string>

namespace platform {

std::wstring ToWide(const std::string& text);
std::string FromWide(const std::wstring& text);

}  // namespace platform
