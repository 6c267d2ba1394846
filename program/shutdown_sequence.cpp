/*
 * Runs four stored steps once, either through a direct call or, failing that, from the destructor.
 */
#include "program/shutdown_sequence.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

ShutdownSequence::ShutdownSequence(Step step1, Step step2, Step step3, Step step4)
    : step1_(std::move(step1)), step2_(std::move(step2)), step3_(std::move(step3)), step4_(std::move(step4)) {}

ShutdownSequence::~ShutdownSequence() {
    try {
        Run();
    } catch (const std::exception& e) {
        spdlog::error("Shutdown failed: {}", e.what());
    } catch (...) {
        spdlog::error("Shutdown failed: unknown error");
    }
}

void ShutdownSequence::Run() {
    if (!armed_) return;
    // Cleared before the first step, so after a throw neither another call nor the destructor
    // repeats steps.
    armed_ = false;
    for (Step* step : {&step1_, &step2_, &step3_, &step4_}) {
        if (*step) (*step)();
    }
}
