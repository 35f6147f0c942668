// The endurance chart: mismatching steps and failed transfers per cycle, the cycle across, the planned
// end as a dashed line. The wheel zooms around the pointer, dragging moves, a double click shows all.
#pragma once

#include <QWidget>

#include "view/fault_picture.h"

namespace view {

class CycleChart : public QWidget {
  public:
    explicit CycleChart(const FaultPicture& picture, QWidget* parent = nullptr);

    // The cycles shown, from `first` to `last` (fractions while zoomed); all of them when not zoomed.
    double first() const;
    double last() const;
    bool zoomed() const { return zoomed_; }
    // Narrows (factor < 1) or widens the range around the cycle `centre`.
    void zoom(double factor, double centre);
    void zoom_in() { zoom(0.5, (first() + last()) / 2); }
    void zoom_out() { zoom(2.0, (first() + last()) / 2); }
    void show_all();
    // The largest count of either series within the range.
    std::int64_t highest_shown() const;

    QSize sizeHint() const override { return {720, 360}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

  private:
    QRect plot_area() const;
    double full_last() const;
    double cycle_at(int x) const;
    void set_range(double first, double last);

    const FaultPicture& picture_;
    bool zoomed_ = false;
    double first_ = 1, last_ = 1;
    int drag_x_ = -1;
    double drag_first_ = 0, drag_last_ = 0;
};

} // namespace view
