#pragma once
// The race-detector build runs the code 5-15 times slower: a limit on how long
// the program itself may take is stretched by this factor there alone.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowBuildFactor = 5;
#else
inline constexpr int kSlowBuildFactor = 1;
#endif
