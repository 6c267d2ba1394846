#pragma once
// The four shut-down steps, run at most once.
#include <functional>

class ShutdownSequence {
public:
    using Step = std::function<void()>;

    ShutdownSequence(Step step1, Step step2, Step step3, Step step4);
    ShutdownSequence(const ShutdownSequence&) = delete;
    ShutdownSequence& operator=(const ShutdownSequence&) = delete;
    // Runs the steps when they have not run yet; a failure is logged, since a
    // destructor must not throw.
    ~ShutdownSequence();

    // Runs step1 to step4 in order the first time; later calls do nothing. An
    // empty step is skipped. When a step throws, the later ones are skipped and
    // the exception reaches the caller.
    void Run();

private:
    Step step1_;
    Step step2_;
    Step step3_;
    Step step4_;
    bool armed_ = true;
};
