/*
 * Turns a path into comparable text; both lookups report through `ec`, so a failed one falls
 * through instead of throwing.
 */
#include "store/canonical_path.h"

std::string CanonicalPathText(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    if (!ec) return canonical.string();
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!ec) return absolute.string();
    return path.string();
}
