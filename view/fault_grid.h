// The sheet of the fault picture: a heading, the grid (a row per decade, a column per position, each
// cell with its counts in the colour of its share of wrong readings), the legend and the totals.
// Painted in one go, one widget, from the counts taken at the last redraw, so a redraw repaints
// nothing else of the window; the tooltip of a cell is made when it is asked for.
#pragma once

#include <QColor>
#include <QWidget>

#include "view/fault_picture.h"

namespace view {

// Background and text colour of a cell, and the legend's words for it.
struct Look {
    QColor background, text;
    const char* legend;
};
Look look(Share s);

class FaultGrid : public QWidget {
  public:
    explicit FaultGrid(const FaultPicture& picture, QWidget* parent = nullptr);

    // Takes the picture's counts as they are now and repaints.
    void take();
    int rows() const { return rows_; }
    // What the cell shows since the last take(): "42\n3 falsch", "42", or "–" when never set.
    QString text(int decade, int position) const;
    QColor colour(int decade, int position) const;
    QString tooltip(int decade, int position) const;
    const QString& heading() const { return heading_; }
    const QString& totals() const { return totals_; }
    static QString column_title(int position) { return QString(QChar(position_char(position))); }
    QRect cell_rect(int decade, int position) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

  private:
    static constexpr int kTop = 26, kHeaderWidth = 84, kHeaderHeight = 24, kCellWidth = 62, kCellHeight = 40,
                         kFooter = 62;
    const FaultPicture& picture_;
    int rows_ = 0;
    struct Counts {
        std::int64_t set = 0, wrong = 0;
    };
    Counts shown_[kMaxDecades][kPositions];
    QString heading_, totals_;
};

} // namespace view
