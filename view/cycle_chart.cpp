#include "view/cycle_chart.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace view {

namespace {

const QColor kMismatch(200, 30, 30);
const QColor kFailed(30, 90, 200);

// A step of 1, 2 or 5 times a power of ten that gives about `ticks` marks over `span`.
double tick_step(double span, int ticks) {
    double raw = std::max(span / ticks, 1e-9);
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power)
            return m * power;
    return 10 * power;
}

QString time_text(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000))
        .toString("dd.MM.yyyy HH:mm:ss");
}

} // namespace

CycleChart::CycleChart(const FaultPicture& picture, QWidget* parent) : QWidget(parent), picture_(picture) {
    setMinimumSize(360, 220);
    setMouseTracking(false);
    setToolTip("Mausrad: vergrößern und verkleinern; Ziehen: verschieben; Doppelklick: alles zeigen");
}

double CycleChart::full_last() const {
    double n = static_cast<double>(picture_.cycles().size());
    return std::max({n, static_cast<double>(picture_.planned_cycles()), 1.0});
}

double CycleChart::first() const {
    return zoomed_ ? first_ : 0.5;
}

double CycleChart::last() const {
    return zoomed_ ? last_ : full_last() + 0.5;
}

void CycleChart::set_range(double first, double last) {
    double lo = 0.5, hi = full_last() + 0.5;
    double span = std::clamp(last - first, 2.0, hi - lo);
    first = std::clamp(first, lo, hi - span);
    first_ = first;
    last_ = first + span;
    zoomed_ = first_ > lo + 1e-9 || last_ < hi - 1e-9;
    update();
}

void CycleChart::zoom(double factor, double centre) {
    double a = first(), b = last();
    set_range(centre - (centre - a) * factor, centre + (b - centre) * factor);
}

void CycleChart::show_all() {
    zoomed_ = false;
    update();
}

std::int64_t CycleChart::highest_shown() const {
    const auto& cycles = picture_.cycles();
    std::int64_t top = 0;
    auto from = static_cast<std::size_t>(std::max(0.0, std::ceil(first() - 1)));
    auto to = std::min(cycles.size(), static_cast<std::size_t>(std::max(0.0, std::floor(last()))));
    for (std::size_t i = from; i < to; ++i)
        top = std::max({top, cycles[i].mismatches, cycles[i].failed});
    return top;
}

QRect CycleChart::plot_area() const {
    return rect().adjusted(64, 40, -20, -58);
}

double CycleChart::cycle_at(int x) const {
    QRect r = plot_area();
    return first() + (x - r.left()) * (last() - first()) / std::max(1, r.width());
}

namespace {

// Where a cycle and a count go in the plot area: the cycles from `a` to `b` across, the counts from 0 to
// `top` (a whole number of `ystep`) up.
struct Scale {
    QRect r;
    double a, b, top, ystep;
    double x_of(double cycle) const { return r.left() + (cycle - a) * r.width() / (b - a); }
    double y_of(double v) const { return r.bottom() - v * r.height() / top; }
};

void draw_axes(QPainter& p, const Scale& s) {
    const QRect& r = s.r;
    p.setPen(QColor(225, 225, 225));
    for (double v = s.ystep; v <= s.top + 1e-9; v += s.ystep)
        p.drawLine(QPointF(r.left(), s.y_of(v)), QPointF(r.right(), s.y_of(v)));
    p.setPen(Qt::black);
    p.drawRect(r);
    for (double v = 0; v <= s.top + 1e-9; v += s.ystep)
        p.drawText(QRectF(0, s.y_of(v) - 8, r.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(static_cast<long long>(v)));
    double xstep = std::max(1.0, tick_step(s.b - s.a, 8));
    for (double c = std::ceil(s.a / xstep) * xstep; c <= s.b; c += xstep) {
        if (c < 1)
            continue;
        double x = s.x_of(c);
        p.drawLine(QPointF(x, r.bottom()), QPointF(x, r.bottom() + 4));
        p.drawText(QRectF(x - 40, r.bottom() + 5, 80, 16), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(static_cast<long long>(c)));
    }
    p.drawText(QRect(r.left(), r.bottom() + 20, r.width(), 16), Qt::AlignHCenter, "Zyklus");
}

// One series, one point per cycle; many cycles on a pixel column show their highest.
void draw_series(QPainter& p, const Scale& s, const std::vector<CycleCounts>& cycles,
                 std::int64_t CycleCounts::*field, const QColor& colour) {
    QPainterPath path;
    bool started = false;
    auto from = static_cast<std::size_t>(std::max(0.0, std::floor(s.a - 1)));
    auto to = std::min(cycles.size(), static_cast<std::size_t>(std::max(0.0, std::ceil(s.b))));
    for (std::size_t i = from; i < to;) {
        int column = static_cast<int>(s.x_of(static_cast<double>(i + 1)));
        std::int64_t v = cycles[i].*field;
        std::size_t j = i + 1;
        while (j < to && static_cast<int>(s.x_of(static_cast<double>(j + 1))) == column)
            v = std::max(v, cycles[j++].*field);
        QPointF pt(s.x_of(static_cast<double>(i + 1)), s.y_of(static_cast<double>(v)));
        if (started)
            path.lineTo(pt);
        else
            path.moveTo(pt);
        started = true;
        i = j;
    }
    p.setPen(QPen(colour, 2));
    p.drawPath(path);
    if (to - from <= 200) // few enough cycles to mark each
        for (std::size_t i = from; i < to; ++i)
            p.drawEllipse(
                QPointF(s.x_of(static_cast<double>(i + 1)), s.y_of(static_cast<double>(cycles[i].*field))),
                2.5, 2.5);
}

void draw_planned_end(QPainter& p, const Scale& s, int planned) {
    double x = s.x_of(planned);
    p.setPen(QPen(Qt::darkGreen, 2, Qt::DashLine));
    p.drawLine(QPointF(x, s.r.top()), QPointF(x, s.r.bottom()));
    p.setPen(Qt::darkGreen);
    p.drawText(QRectF(x - 204, s.r.top() + 2, 200, 16), Qt::AlignRight,
               QString("geplantes Ende: Zyklus %1").arg(planned));
}

// Title, legend and the time the run began.
void draw_labels(QPainter& p, const QRect& r, const FaultPicture& picture) {
    const auto& cycles = picture.cycles();
    p.setPen(Qt::black);
    QString title =
        picture.activity().empty() ? QString("Kein Lauf") : QString::fromStdString(picture.activity());
    if (!picture.source().empty())
        title += " aus " + QString::fromStdString(picture.source());
    else if (picture.running())
        title += " (läuft)";
    p.drawText(QRect(r.left(), 4, r.width(), 16), Qt::AlignLeft, title);
    int lx = r.left();
    for (auto [colour, text] : {std::pair{kMismatch, QString("Abweichungen je Zyklus")},
                                std::pair{kFailed, QString("Fehlerhafte Übertragungen je Zyklus")}}) {
        p.fillRect(QRect(lx, 24, 14, 8), colour);
        p.drawText(QPoint(lx + 18, 33), text);
        lx += 30 + p.fontMetrics().horizontalAdvance(text);
    }
    if (!cycles.empty() && cycles.front().start > 0) {
        QString when = "Beginn " + time_text(cycles.front().start);
        if (cycles.back().start > 0)
            when += QString(", Zyklus %1 um %2").arg(cycles.size()).arg(time_text(cycles.back().start));
        p.drawText(QRect(r.left(), r.bottom() + 38, r.width(), 16), Qt::AlignLeft, when);
    }
}

} // namespace

void CycleChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    Scale s{plot_area(), first(), last(), 0, 0};
    double top = static_cast<double>(std::max<std::int64_t>(highest_shown(), 1));
    s.ystep = std::max(1.0, tick_step(top, 5));
    s.top = std::ceil(top / s.ystep) * s.ystep;

    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.9);
    p.setFont(small);
    draw_axes(p, s);

    p.setClipRect(s.r.adjusted(1, 1, 0, 0));
    p.setRenderHint(QPainter::Antialiasing);
    draw_series(p, s, picture_.cycles(), &CycleCounts::failed, kFailed);
    draw_series(p, s, picture_.cycles(), &CycleCounts::mismatches, kMismatch);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (int planned = picture_.planned_cycles(); planned > 0)
        draw_planned_end(p, s, planned);
    p.setClipping(false);

    draw_labels(p, s.r, picture_);
}

void CycleChart::wheelEvent(QWheelEvent* e) {
    double steps = e->angleDelta().y() / 120.0;
    if (steps != 0)
        zoom(std::pow(0.8, steps), cycle_at(static_cast<int>(e->position().x())));
    e->accept();
}

void CycleChart::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        drag_x_ = static_cast<int>(e->position().x());
        drag_first_ = first();
        drag_last_ = last();
    }
}

void CycleChart::mouseMoveEvent(QMouseEvent* e) {
    if (drag_x_ < 0 || !(e->buttons() & Qt::LeftButton) || !zoomed_)
        return;
    double per_pixel = (drag_last_ - drag_first_) / std::max(1, plot_area().width());
    double shift = (drag_x_ - e->position().x()) * per_pixel;
    set_range(drag_first_ + shift, drag_last_ + shift);
}

void CycleChart::mouseDoubleClickEvent(QMouseEvent*) {
    show_all();
}

} // namespace view
