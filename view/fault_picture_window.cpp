#include "view/fault_picture_window.h"

#include <QBuffer>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstring>

#include "platform/regular_file.h"
#include "platform/ui/dialog_settings.h"
#include "view/cycle_chart.h"
#include "view/fault_grid.h"

namespace view {

namespace {

QPushButton* button(const char* text, QLayout* into) {
    auto* b = new QPushButton(QString::fromUtf8(text));
    b->setAutoDefault(false);
    into->addWidget(b);
    return b;
}

// A dialog that does not block: a run waiting in the event processing goes on while it is open.
void ask_file(QWidget* parent, const QString& title, const QString& filter, bool save, const QString& suffix,
              std::function<void(const QString&)> chosen) {
    platform::guard_dialog_settings();
    auto* d = new QFileDialog(parent, title, QString(), filter);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!suffix.isEmpty())
        d->setDefaultSuffix(suffix);
    QObject::connect(d, &QFileDialog::fileSelected, parent, std::move(chosen));
    d->open();
}

// Why a file cannot be saved there, or "": only a regular file (or a link to one) is replaced, and
// nothing that stands there is opened, so a FIFO or a device never takes a picture.
QString refused(const QString& path) {
    platform::RegularFile file = platform::look_at(path.toStdString());
    if (file.state == platform::RegularFile::State::refused)
        return QString("%1 ist keine gewöhnliche Datei (%2)").arg(path, QString::fromStdString(file.what));
    return "";
}

// Saved beside the old file and renamed into its place: a save that fails leaves the old one.
bool save_bytes(const QString& path, const QByteArray& bytes, QString* why) {
    platform::Replaced r =
        platform::replace_regular(path.toStdString(), std::string_view(bytes.constData(), bytes.size()));
    if (r.ok)
        return true;
    *why = r.what.empty()
               ? QString("%1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(r.error)))
               : QString("%1 ist keine gewöhnliche Datei (%2)").arg(path, QString::fromStdString(r.what));
    return false;
}

bool save_png(QWidget* w, const QString& path, QString* error) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    QString why = refused(path);
    if (why.isEmpty() && !writer.write(w->grab().toImage()))
        why = QString("%1 (%2)").arg(path, writer.errorString());
    if (why.isEmpty() && save_bytes(path, bytes, &why))
        return true;
    *error = QString("Das Bild kann nicht gespeichert werden: %1.").arg(why);
    return false;
}

} // namespace

FaultPictureWindow::FaultPictureWindow(FaultPicture& picture) : picture_(picture) {
    setWindowTitle("Ohmstaffel – Fehlerbild");
    setObjectName("FEHLERBILD");
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    layout->addWidget(tabs_);
    status_ = new QLabel;
    status_->setWordWrap(true);
    layout->addWidget(status_);

    // The picture: heading, grid, legend and totals painted as one sheet, which is what its PNG shows.
    auto* page = new QWidget;
    auto* page_layout = new QVBoxLayout(page);
    grid_ = new FaultGrid(picture_);
    page_layout->addWidget(grid_);
    page_layout->addStretch();
    // A file with several runs: which one is shown.
    run_row_ = new QWidget;
    auto* run_layout = new QHBoxLayout(run_row_);
    run_layout->setContentsMargins(0, 0, 0, 0);
    run_layout->addWidget(new QLabel("Lauf:"));
    runs_ = new QComboBox;
    runs_->setObjectName("LAUF");
    runs_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    run_layout->addWidget(runs_);
    run_layout->addStretch();
    run_row_->hide();
    page_layout->addWidget(run_row_);
    auto* buttons = new QHBoxLayout;
    open_ = button("Öffnen …", buttons);
    QPushButton* reset = button("Zurücksetzen", buttons);
    QPushButton* save = button("Speichern …", buttons);
    buttons->addStretch();
    page_layout->addLayout(buttons);
    tabs_->addTab(page, "Fehlerbild");
    connect(open_, &QPushButton::clicked, this, [this] { ask_open(); });
    connect(runs_, &QComboBox::activated, this, [this](int run) { open_run(run); });
    connect(reset, &QPushButton::clicked, this, [this] { reset_picture(); });
    connect(save, &QPushButton::clicked, this, [this] { ask_save_picture(); });

    auto* chart_page = new QWidget;
    auto* chart_layout = new QVBoxLayout(chart_page);
    chart_ = new CycleChart(picture_);
    chart_layout->addWidget(chart_, 1);
    auto* chart_buttons = new QHBoxLayout;
    connect(button("Vergrößern", chart_buttons), &QPushButton::clicked, this, [this] { chart_->zoom_in(); });
    connect(button("Verkleinern", chart_buttons), &QPushButton::clicked, this,
            [this] { chart_->zoom_out(); });
    connect(button("Alles zeigen", chart_buttons), &QPushButton::clicked, this,
            [this] { chart_->show_all(); });
    connect(button("Als PNG speichern …", chart_buttons), &QPushButton::clicked, this,
            [this] { ask_save_chart(); });
    chart_buttons->addStretch();
    chart_layout->addLayout(chart_buttons);
    tabs_->addTab(chart_page, "Dauertest");

    timer_.setInterval(kRedrawMs);
    connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
    draw();
}

void FaultPictureWindow::showEvent(QShowEvent*) {
    refresh();
    timer_.start();
}

void FaultPictureWindow::hideEvent(QHideEvent*) {
    timer_.stop();
}

void FaultPictureWindow::refresh() {
    if (picture_.generation() != drawn_)
        draw();
}

void FaultPictureWindow::draw() {
    drawn_ = picture_.generation();
    ++redraws_;
    grid_->take();
    // A file loaded in the middle of a run would mix the two.
    open_->setEnabled(!picture_.running());
    // The choice belongs to the file's picture; a run, or "Zurücksetzen", takes it away.
    run_row_->setVisible(!picture_.source().empty() && runs_->count() > 1);
    chart_->update();
}

QWidget* FaultPictureWindow::picture_page() const {
    return grid_;
}

QString FaultPictureWindow::status_text() const {
    return status_->text();
}

void FaultPictureWindow::tell(const QString& text, bool bad) {
    status_->setText(text);
    status_->setStyleSheet(bad ? "color:#b00000;" : "");
}

void FaultPictureWindow::reset_picture() {
    picture_.reset();
    tell("", false);
    refresh();
}

bool FaultPictureWindow::save_picture(const QString& path, QString* error) {
    refresh();
    // Both places looked at first: a picture without its numbers is not saved.
    QFileInfo numbers(path);
    QString csv_place = numbers.dir().filePath(numbers.completeBaseName() + ".csv");
    if (QString why = refused(csv_place); !why.isEmpty()) {
        *error = QString("Die Zahlen können nicht gespeichert werden: %1.").arg(why);
        return false;
    }
    if (!save_png(grid_, path, error))
        return false;
    QFileInfo info(path);
    QString csv = info.dir().filePath(info.completeBaseName() + ".csv");
    std::string text = picture_.csv();
    QString why = refused(csv);
    if (why.isEmpty() && save_bytes(csv, QByteArray(text.data(), static_cast<qsizetype>(text.size())), &why))
        return true;
    *error = QString("Die Zahlen können nicht gespeichert werden: %1.").arg(why);
    return false;
}

bool FaultPictureWindow::save_chart(const QString& path, QString* error) {
    refresh();
    return save_png(chart_, path, error);
}

bool FaultPictureWindow::open_file(const QString& path) {
    return load(path, kLastRun);
}

bool FaultPictureWindow::open_run(int run) {
    return !file_.isEmpty() && load(file_, run);
}

bool FaultPictureWindow::load(const QString& path, int run) {
    if (picture_.running()) {
        tell("Während eines Laufs wird keine Datei geladen.", true);
        return false;
    }
    LoadReport r = load_results_file(path.toStdString(), picture_, run);
    bool warning = false;
    tell(QString::fromStdString(load_message(r, path.toStdString(), &warning)), warning);
    if (!r.ok)
        return false;
    file_ = path;
    list_runs(r);
    chart_->show_all();
    refresh();
    // The choice and a longer message take room: the window grows to show them, never shrinks.
    resize(size().expandedTo(sizeHint()));
    return true;
}

void FaultPictureWindow::list_runs(const LoadReport& report) {
    runs_->clear();
    for (const RunInfo& run : report.runs)
        runs_->addItem(QString::fromStdString(run_label(run)));
    runs_->setCurrentIndex(report.run);
    run_row_->setVisible(report.runs.size() > 1);
}

void FaultPictureWindow::ask_open() {
    ask_file(this, "Ergebnisdatei öffnen", "Ergebnisdateien (*.csv);;Alle Dateien (*)", false, "",
             [this](const QString& path) { open_file(path); });
}

void FaultPictureWindow::ask_save_picture() {
    ask_file(this, "Fehlerbild speichern (PNG und CSV)", "PNG-Bild (*.png)", true, "png",
             [this](const QString& path) {
                 QString error;
                 if (save_picture(path, &error))
                     tell("Gespeichert: " + path + " und die Zahlen daneben als CSV.", false);
                 else
                     tell(error, true);
             });
}

void FaultPictureWindow::ask_save_chart() {
    ask_file(this, "Dauertest-Diagramm speichern", "PNG-Bild (*.png)", true, "png",
             [this](const QString& path) {
                 QString error;
                 if (save_chart(path, &error))
                     tell("Gespeichert: " + path, false);
                 else
                     tell(error, true);
             });
}

} // namespace view
