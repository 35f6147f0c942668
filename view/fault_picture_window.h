// The window "Fehlerbild": the grid of decades and positions, and the endurance chart, over the one
// FaultPicture. Not modal; while shown it redraws a few times a second when the picture changed.
#pragma once

#include <QTimer>
#include <QWidget>

#include "view/fault_picture.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace view {

class CycleChart;
class FaultGrid;

class FaultPictureWindow : public QWidget {
  public:
    explicit FaultPictureWindow(FaultPicture& picture);

    // Redraws now if the picture changed since the last drawing.
    void refresh();
    // The grid as PNG to `path`, the counts as CSV beside it (same name, ".csv"); false with `error`.
    bool save_picture(const QString& path, QString* error);
    bool save_chart(const QString& path, QString* error);
    // Loads the last run of a results file; the status line tells what came of it, and the choice
    // "Lauf" offers the file's other runs. False when nothing was loaded.
    bool open_file(const QString& path);
    // Loads run `run` (from 0, as the choice lists them) of the file opened last.
    bool open_run(int run);
    void reset_picture();

    FaultGrid* grid() const { return grid_; }
    CycleChart* chart() const { return chart_; }
    QTabWidget* tabs() const { return tabs_; }
    QComboBox* runs() const { return runs_; }
    QString status_text() const;
    QWidget* picture_page() const;
    // How often the grid was drawn anew (a test sees the updates come at a bounded rate).
    long redraws() const { return redraws_; }
    static constexpr int kRedrawMs = 300;

  protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    void draw();
    void ask_save_picture();
    void ask_save_chart();
    void ask_open();
    void tell(const QString& text, bool bad);
    bool load(const QString& path, int run);
    void list_runs(const LoadReport& report);

    FaultPicture& picture_;
    QTabWidget* tabs_;
    FaultGrid* grid_;
    QLabel* status_;
    QPushButton* open_;
    QWidget* run_row_;
    QComboBox* runs_;
    QString file_; // the file the runs are of
    CycleChart* chart_;
    QTimer timer_;
    std::uint64_t drawn_ = ~std::uint64_t{0};
    long redraws_ = 0;
};

} // namespace view
