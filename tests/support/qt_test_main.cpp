// GoogleTest entry for tests that need the run-time: Qt's offscreen platform, started once.
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/ui.h"

// The offscreen platform says at every window that it cannot raise it; that is no news.
static void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (message.startsWith("This plugin does not support"))
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg)
        std::abort();
}

int main(int argc, char** argv) {
    qInstallMessageHandler(quiet);
    // What the program remembers goes to a folder of this run's own, never the user's.
    char config[] = "/tmp/kv-test-config-XXXXXX";
    if (mkdtemp(config) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", config, 1);
    struct Remove {
        std::string path;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove{config};
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("KV_TEST_REAL_DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (InitCVIRTE(nullptr, nullptr, nullptr) == 0) {
        std::fprintf(stderr, "the run-time could not start\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
