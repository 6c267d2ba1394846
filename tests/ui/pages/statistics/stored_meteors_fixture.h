#pragma once
// A temporary database that statistics tests fill with stored meteors: a
// time, a shower state and code, and a short track near RA 1 rad, Dec 0.3 rad.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/database.h"
#include "store/schema.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"

class StoredMeteorsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        database_.emplace(dir_.path());
        db_ = database_->get();
    }
    void TearDown() override { database_.reset(); }
    void Add(double time, int state = 0, const std::string& code = "SPO", int iau = -1) {
        Simd::Motion::Detector::Meteor m;
        m.eventTime = time;
        m.showerState = state;
        m.showerCode = code;
        m.showerIauNo = iau;
        m.beginRa = 1.0;
        m.beginDec = 0.3;
        m.endRa = 1.05;
        m.endDec = 0.25;
        db_->Storage().Insert(MeteorTable(), m);
    }

    TempDir dir_;
    std::optional<TempDatabase> database_;
    DataBase* db_ = nullptr;
};
