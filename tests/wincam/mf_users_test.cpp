/*
 * Checks how references to Media Foundation are counted, using a fake platform that counts calls
 * and returns chosen results. The first reference starts the platform and the last one shuts it
 * down, while COM is joined and left by each thread for itself. Each test gives back every
 * reference it took.
 */
#include "plugins/cam_mediafoundation/mf_users.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "log_capture.h"

namespace mf {
namespace {

// Counts the platform calls; results of COM and start-up are chosen per test.
class FakeMediaFoundation : public MediaFoundationApi {
public:
    // Atomic because the two-thread test calls the fake from both threads.
    std::atomic<HResult> com_result{kHrOk};
    std::atomic<HResult> startup_result{kHrOk};
    std::atomic<int> com_joins{0}, com_leaves{0}, startups{0}, shutdowns{0};

    HResult InitializeCom() override {
        ++com_joins;
        return com_result;
    }
    void UninitializeCom() override { ++com_leaves; }
    HResult Startup() override {
        ++startups;
        return startup_result;
    }
    void Shutdown() override { ++shutdowns; }
};

TEST(MediaFoundationUsers, StartedOnceAndShutDownAtTheLastReference) {
    FakeMediaFoundation api;
    ASSERT_TRUE(AddMediaFoundationUser(api));
    // A second reference on the same thread is only counted: no further start-up and no further
    // COM join.
    ASSERT_TRUE(AddMediaFoundationUser(api));
    EXPECT_EQ(api.startups, 1);
    EXPECT_EQ(api.com_joins, 1);
    RemoveMediaFoundationUser(api);
    EXPECT_EQ(api.shutdowns, 0);
    EXPECT_EQ(api.com_leaves, 0);
    RemoveMediaFoundationUser(api);
    EXPECT_EQ(api.shutdowns, 1);
    EXPECT_EQ(api.com_leaves, 1);
    RemoveMediaFoundationUser(api);  // holds none now: nothing happens
    EXPECT_EQ(api.shutdowns, 1);
    EXPECT_EQ(api.com_leaves, 1);
}

TEST(MediaFoundationUsers, ReferencesBelongToTheirThread) {
    FakeMediaFoundation api;
    ASSERT_TRUE(AddMediaFoundationUser(api));
    // Another thread without a reference releases nothing.
    std::thread([&] { RemoveMediaFoundationUser(api); }).join();
    EXPECT_EQ(api.shutdowns, 0);
    // A second thread's reference keeps the process started after the first's goes.
    std::atomic<bool> release{false}, added{false};
    // The two flags fix the order: this thread takes its reference before the first thread drops
    // its own, and holds it until the shutdown count has been checked.
    std::thread other([&] {
        added = AddMediaFoundationUser(api);
        while (!release) std::this_thread::yield();
        RemoveMediaFoundationUser(api);
    });
    while (!added) std::this_thread::yield();
    RemoveMediaFoundationUser(api);
    EXPECT_EQ(api.shutdowns, 0);
    release = true;
    other.join();
    // One start-up and one shutdown serve both threads, but each joins and leaves COM itself,
    // hence 1 and 2.
    EXPECT_EQ(api.startups, 1);
    EXPECT_EQ(api.shutdowns, 1);
    EXPECT_EQ(api.com_joins, 2);
    EXPECT_EQ(api.com_leaves, 2);
}

TEST(MediaFoundationUsers, ComInAnotherApartmentIsUsedAndNeverLeft) {
    FakeMediaFoundation api;
    // This result means the thread already has COM in another mode. COM is usable, but the call
    // took no COM reference, so a matching leave would release someone else's.
    api.com_result = kHrChangedMode;
    ASSERT_TRUE(AddMediaFoundationUser(api));
    RemoveMediaFoundationUser(api);
    EXPECT_EQ(api.shutdowns, 1);
    EXPECT_EQ(api.com_leaves, 0);
}

TEST(MediaFoundationUsers, FailuresAreLoggedAndLeaveNothingHeld) {
    LogCapture log;
    FakeMediaFoundation api;
    api.com_result = static_cast<HResult>(0x80004005u);
    EXPECT_FALSE(AddMediaFoundationUser(api));
    // With COM refused, start-up must not even be tried.
    EXPECT_EQ(api.startups, 0);
    EXPECT_TRUE(log.Has("CoInitializeEx failed: 0x80004005"));

    api.com_result = kHrOk;
    api.startup_result = static_cast<HResult>(0xC00D36B0u);
    EXPECT_FALSE(AddMediaFoundationUser(api));
    EXPECT_TRUE(log.Has("MFStartup failed: 0xc00d36b0"));
    EXPECT_EQ(api.com_leaves, 1);  // COM joined for the attempt is left again

    api.startup_result = kHrOk;
    ASSERT_TRUE(AddMediaFoundationUser(api));  // a later attempt starts afresh
    // Counts the failed start-up and the successful retry; only the successful one is paired with
    // a shutdown.
    EXPECT_EQ(api.startups, 2);
    RemoveMediaFoundationUser(api);
    EXPECT_EQ(api.shutdowns, 1);
}

}  // namespace
}  // namespace mf
