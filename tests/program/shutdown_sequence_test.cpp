/*
 * Checks that ShutdownSequence runs its steps in order and none of them twice, whether Run or the
 * destructor starts them. Each step adds one character to a string, so comparing that string shows
 * order, count and omissions together.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "program/shutdown_sequence.h"

namespace {

struct Recorder {
    std::string order;
    ShutdownSequence::Step Step(char name) {
        // The step keeps a pointer to its Recorder, so the Recorder has to be declared before the
        // sequence and outlive it; the destructor may still call the step.
        return [this, name] { order += name; };
    }
};

TEST(ShutdownSequence, RunsEachStepOnceInOrder) {
    Recorder r;
    {
        ShutdownSequence sequence(r.Step('1'), r.Step('2'), r.Step('3'), r.Step('4'));
        EXPECT_EQ(r.order, "");  // nothing runs at construction
        sequence.Run();
        EXPECT_EQ(r.order, "1234");
        sequence.Run();
    }  // the destructor must not run the steps again
    EXPECT_EQ(r.order, "1234");
}

TEST(ShutdownSequence, DestructorRunsStepsNotYetRun) {
    Recorder r;
    { ShutdownSequence sequence(r.Step('a'), nullptr, r.Step('c'), r.Step('d')); }
    EXPECT_EQ(r.order, "acd");  // the empty step is skipped
}

TEST(ShutdownSequence, ThrowingStepSkipsTheRestAndIsNotRetried) {
    Recorder r;
    {
        ShutdownSequence sequence(
            r.Step('1'), [] { throw std::runtime_error("join failed"); }, r.Step('3'), r.Step('4'));
        EXPECT_THROW(sequence.Run(), std::runtime_error);
        EXPECT_EQ(r.order, "1");
        EXPECT_NO_THROW(sequence.Run());  // the handler's second run does nothing
    }
    EXPECT_EQ(r.order, "1");
}

TEST(ShutdownSequence, DestructorSwallowsAFailingStep) {
    Recorder r;
    // An int is no std::exception, so only a catch-all holds it; escaping the destructor, it would
    // end the test program. Step 2 is skipped after the throw.
    EXPECT_NO_THROW({ ShutdownSequence sequence([] { throw 42; }, r.Step('2'), nullptr, nullptr); });
    EXPECT_EQ(r.order, "");
}

}  // namespace
