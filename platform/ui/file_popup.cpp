// The file dialog and the message that does not wait, on Qt Widgets.
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <cstring>

#include "platform/ui/dialog_settings.h"
#include "platform/ui/modal.h"
#include "platform/ui/ui.h"

int FileSelectPopup(const char* directory, const char* file_name, const char* pattern, const char* title,
                    char* path, int size) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    if (path == nullptr || size < 1)
        return UIE_FILE;
    path[0] = '\0';
    QString start =
        directory != nullptr && *directory != '\0' ? QString::fromUtf8(directory) : QDir::homePath();
    platform::guard_dialog_settings();
    QFileDialog dialog(nullptr, QString::fromUtf8(title), start);
    // Qt's own dialog: its labels can be set, so it speaks German without translation files.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true); // the file is appended to, never replaced
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);
    QString filter = pattern != nullptr && *pattern != '\0' ? QString::fromUtf8(pattern) : QString("*");
    dialog.setNameFilters({QString("Dateien (%1)").arg(filter), QString("Alle Dateien (*)")});
    if (filter.startsWith("*."))
        dialog.setDefaultSuffix(filter.mid(2));
    dialog.setLabelText(QFileDialog::LookIn, "Suchen in:");
    dialog.setLabelText(QFileDialog::FileName, "Dateiname:");
    dialog.setLabelText(QFileDialog::FileType, "Dateityp:");
    dialog.setLabelText(QFileDialog::Accept, "Speichern");
    dialog.setLabelText(QFileDialog::Reject, "Abbrechen");
    if (file_name != nullptr)
        dialog.selectFile(QString::fromUtf8(file_name));
    if (ui::exec_modal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return VAL_NO_FILE_SELECTED;
    QString chosen = dialog.selectedFiles().first();
    QByteArray bytes = QDir::toNativeSeparators(chosen).toUtf8();
    if (bytes.size() >= size)
        return UIE_FILE;
    std::memcpy(path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    path[bytes.size()] = '\0';
    return QFileInfo::exists(chosen) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
}

int NoticePopup(const char* title, const char* message) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(title), QString::fromUtf8(message));
    box->setAttribute(Qt::WA_DeleteOnClose); // owned by Qt from here: gone when closed
    box->setWindowModality(Qt::NonModal);
    QPushButton* ok = box->addButton("OK", QMessageBox::AcceptRole);
    ok->setAutoDefault(false);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->show();
    return 0;
}
