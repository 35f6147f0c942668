#include "platform/ui/dialog_settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

#include "platform/printable.h"
#include "platform/regular_file.h"

namespace platform {

void guard_dialog_settings() {
    static std::optional<QTemporaryDir> elsewhere;
    if (elsewhere)
        return; // nothing more is read or written there
    // Where QSettings(UserScope, "QtProject") lives on Unix; not asked of QSettings, which would read it.
    QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/QtProject.conf";
    RegularFile file = look_at(path.toStdString());
    if (file.state != RegularFile::State::refused)
        return;
    elsewhere.emplace(QDir::tempPath() + "/ohmstaffel-dialog-XXXXXX");
    // A folder that cannot be made, should even the private one fail: nothing is kept then.
    QString folder = elsewhere->isValid() ? elsewhere->path() : QString("/dev/null/ohmstaffel");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    std::fprintf(stderr,
                 "Ohmstaffel: the file dialog's settings file %s is %s; it is left as it is, and the file "
                 "dialogs remember nothing\n",
                 printable(path.toStdString()).c_str(), file.what.c_str());
}

} // namespace platform
