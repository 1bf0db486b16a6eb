// SPDX-License-Identifier: MIT
// The process-wide library loaded on fakes, reached through the C exports.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_platform.h"
#include "fakes/reply_frames.h"
#include "api/lifecycle.h"
#include "torvex.h"

namespace torvex::testing {

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        load_library(fakes.platform());
        ASSERT_NE(loaded_library(), nullptr);
    }
    void TearDown() override { unload_library(); }

    Library& library() { return *loaded_library(); }
    std::string log_of(const char* name) { return fakes.files.files[name]; }
    void ini(const std::string& text) { fakes.files.files["sattavio.ini"] = text; }

    FakePlatform fakes;
};

}  // namespace torvex::testing
