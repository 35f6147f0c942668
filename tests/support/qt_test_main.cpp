// GoogleTest entry for tests that need the run-time: Qt's offscreen platform, started once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/ui/ui.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("KV_TEST_REAL_DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (InitCVIRTE(nullptr, nullptr, nullptr) == 0) {
        std::fprintf(stderr, "the run-time could not start\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
