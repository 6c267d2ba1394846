#pragma once
// The race-detector build runs the code 5-15 times slower: a limit on how long
// the program itself may take is stretched by this factor there alone.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowBuildFactor = 5;
#else
inline constexpr int kSlowBuildFactor = 1;
#endif

// A served stream plays in real time. The race-detector build cannot keep up
// with a full-size one: it drops frames and so detects otherwise, and tests
// that judge what a real-time stream detects skip themselves there.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kKeepsUpWithRealTime = false;
#else
inline constexpr bool kKeepsUpWithRealTime = true;
#endif
