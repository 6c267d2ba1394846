/*
 * Follows a queue reservation through an event save and checks that it ends once, either submitted
 * with its request or given back to the ledger. FakeHandOff and FakeMasks are hooked into the
 * fixture's save context, so Save works against them and the tests then read their counters. The
 * last test calls the gray copy directly, without a save.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "events/recalibration_inputs.h"
#include "events/recalibration_queue.h"
#include "imaging/image_helpers.h"
#include "tests/events/saver_fixture.h"

namespace {

// Grants real reservations over a ledger that counts what comes back.
class FakeHandOff : public RecalibrationHandOff {
public:
    struct Ledger : RecalibrationReservationLedger {
        void ReleaseReservation(int32_t, int32_t, int64_t, int64_t) override { ++released; }
        int released = 0;
    };
    OptionalQueueReservation TryReserve(int32_t camera_id) override {
        // Counts refused attempts too, so a test can tell a refusal from no attempt at all.
        ++reserved;
        if (!grant) return std::nullopt;
        return QueueReservation(ledger, camera_id, 0, 0, 1, 1, 0);
    }
    bool Submit(QueueReservation& reservation, EventRecalibrationRequest& request) override {
        // Marks the reservation as ended so that it is not given back as well: Released() must
        // stay 0 after a submit.
        reservation.released = true;
        submitted.push_back(std::move(request));
        return true;
    }
    int Released() const { return ledger->released; }
    bool grant = true;
    int reserved = 0;
    std::shared_ptr<Ledger> ledger = std::make_shared<Ledger>();
    std::vector<EventRecalibrationRequest> submitted;
};

class FakeMasks : public MaskSource {
public:
    std::shared_ptr<const Image> Get(int32_t) const override { return mask; }
    std::shared_ptr<const Image> mask;
};

class HandOffTest : public SaverTest {
protected:
    void SetUp() override {
        SaverTest::SetUp();
        context.recalibration = &service;
        context.masks = &masks;
    }
    FakeHandOff service;
    FakeMasks masks;
};

// The request carries the saved event and a gray copy taken before the
// caption was drawn on the event image.
TEST_F(HandOffTest, SavedEventIsSubmittedWithoutCaption) {
    masks.mask = std::make_shared<Image>(MakeFilledImage(320, 240, ImageFormatGray8, 255, 0, 0));
    auto meteor = StreakMeteor(1, 320, 240);
    // Copied before the save, because the saver shares this meteor and could change it.
    const auto box = meteor->box;
    Save({meteor});
    ASSERT_EQ(service.submitted.size(), 1u);
    EXPECT_EQ(service.Released(), 0);
    const EventRecalibrationRequest& r = service.submitted[0];
    EXPECT_EQ(r.event_id, 1);
    EXPECT_EQ(r.image_path, Base(1) + ".png");
    EXPECT_EQ(r.left, box.left);
    EXPECT_EQ(r.trajectory.size(), 4u);
    ASSERT_EQ(r.mask.width, 320u);
    ASSERT_EQ(r.gray.width, 320u);
    // The caption goes at the bottom, so text drawn before the copy would show in these last 40
    // rows as values other than 20.
    for (uint64_t y = 200; y < 240; ++y)
        for (uint64_t x = 0; x < 320; ++x) ASSERT_EQ(r.gray.Row(y)[x], 20) << x << "," << y;
}

struct HandOffCase {
    const char* name;
    bool grant;
    int mask_w;  // 0: no mask published
    bool block_picture;
    int submitted;
    int released;
};

TEST_F(HandOffTest, ReservationEndsOnceTable) {
    const HandOffCase cases[] = {
        {"refused", false, 0, false, 0, 0},
        {"no mask", true, 0, false, 1, 0},
        {"mask of another size", true, 160, false, 0, 1},
        {"files not saved", true, 320, true, 0, 1},
    };
    // Last id stored so far. The first three cases store events 1 to 3, so the blocked case puts
    // its folder at the picture path of event 4.
    int32_t id = 0;
    for (const HandOffCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, so context.recalibration still points at it while the ledger and
        // counters start afresh.
        service = FakeHandOff();
        service.grant = c.grant;
        masks.mask =
            c.mask_w ? std::make_shared<Image>(MakeFilledImage(c.mask_w, 240, ImageFormatGray8, 0, 0, 0)) : nullptr;
        // A file cannot replace a folder at the final picture path, which makes this save fail
        // after the reservation was granted.
        if (c.block_picture) std::filesystem::create_directories(Base(id + 1) + ".png");
        Save({StreakMeteor(1, 320, 240)});
        if (!c.block_picture) ++id;
        EXPECT_EQ(service.reserved, 1);
        EXPECT_EQ(static_cast<int>(service.submitted.size()), c.submitted);
        EXPECT_EQ(service.Released(), c.released);
        if (c.submitted) {
            EXPECT_TRUE(service.submitted[0].mask.Empty());
        }
    }
}

TEST(RecalibrationInputsTest, GrayCopyRefusesWhatItCannotRead) {
    MeteorSaveContext context;
    Image gray;
    const Image bgr = MakeFilledImage(8, 4, ImageFormatBgr24, 10, 10, 10);
    ASSERT_TRUE(MakeRecalibrationGrayImage(context, bgr, &gray));
    EXPECT_EQ(gray.format, ImageFormatGray8);
    EXPECT_EQ(gray.Row(3)[7], 10);
    EXPECT_FALSE(MakeRecalibrationGrayImage(context, bgr, nullptr));
    EXPECT_FALSE(MakeRecalibrationGrayImage(context, MakeFilledImage(8, 4, ImageFormatBgra32, 1, 1, 1), &gray));
    // Eight BGR pixels need 8 * 3 = 24 bytes a row, but the stride gives only 8.
    Image narrow = Image::Alias(bgr.data, 8, 8, 4, ImageFormatBgr24);  // stride below a row
    EXPECT_FALSE(MakeRecalibrationGrayImage(context, narrow, &gray));
}

}  // namespace
