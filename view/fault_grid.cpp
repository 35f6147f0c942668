#include "view/fault_grid.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace view {

Look look(Share s) {
    switch (s) {
    case Share::unset:
        return {QColor(238, 238, 238), QColor(120, 120, 120), "nicht gesetzt"};
    case Share::none:
        return {QColor(214, 240, 214), Qt::black, "immer richtig"};
    case Share::few:
        return {QColor(255, 232, 120), Qt::black, "wenige falsch (bis 10 %)"};
    case Share::many:
        return {QColor(255, 160, 70), Qt::black, "viele falsch"};
    case Share::always:
        return {QColor(210, 40, 40), Qt::white, "immer falsch"};
    }
    return {Qt::white, Qt::black, ""};
}

FaultGrid::FaultGrid(const FaultPicture& picture, QWidget* parent) : QWidget(parent), picture_(picture) {
    setObjectName("FEHLERBILD_RASTER");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    take();
}

void FaultGrid::take() {
    int rows = picture_.decades();
    for (int d = 0; d < kMaxDecades; ++d)
        for (int p = 0; p < kPositions; ++p) {
            const Cell& c = picture_.cell(d, p);
            shown_[d][p] = {c.set, c.wrong};
        }
    if (rows != rows_) {
        rows_ = rows;
        updateGeometry();
        resize(sizeHint());
    }
    update();
}

QSize FaultGrid::sizeHint() const {
    return {kHeaderWidth + kPositions * kCellWidth + 1, kHeaderHeight + std::max(rows_, 1) * kCellHeight + 1};
}

QRect FaultGrid::cell_rect(int decade, int position) const {
    return {kHeaderWidth + position * kCellWidth, kHeaderHeight + decade * kCellHeight, kCellWidth,
            kCellHeight};
}

QString FaultGrid::text(int decade, int position) const {
    const Counts& c = shown_[decade][position];
    if (c.set == 0)
        return "–";
    QString t = QString::number(c.set);
    if (c.wrong != 0)
        t += QString("\n%1 falsch").arg(c.wrong);
    return t;
}

QColor FaultGrid::colour(int decade, int position) const {
    const Counts& c = shown_[decade][position];
    return look(share_of(c.set, c.wrong)).background;
}

QString FaultGrid::tooltip(int decade, int position) const {
    return QString::fromStdString(picture_.tooltip(decade, position));
}

void FaultGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    QColor line(180, 180, 180);
    p.setPen(palette().windowText().color());
    for (int pos = 0; pos < kPositions; ++pos)
        p.drawText(QRect(kHeaderWidth + pos * kCellWidth, 0, kCellWidth, kHeaderHeight), Qt::AlignCenter,
                   column_title(pos));
    for (int d = 0; d < rows_; ++d) {
        p.setPen(palette().windowText().color());
        p.drawText(QRect(4, kHeaderHeight + d * kCellHeight, kHeaderWidth - 8, kCellHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, QString("Dekade %1").arg(d + 1));
        for (int pos = 0; pos < kPositions; ++pos) {
            const Counts& c = shown_[d][pos];
            Look l = look(share_of(c.set, c.wrong));
            QRect r = cell_rect(d, pos);
            p.fillRect(r, l.background);
            p.setPen(line);
            p.drawRect(r);
            p.setPen(l.text);
            p.drawText(r, Qt::AlignCenter, text(d, pos));
        }
    }
}

bool FaultGrid::event(QEvent* e) {
    if (e->type() != QEvent::ToolTip)
        return QWidget::event(e);
    auto* help = static_cast<QHelpEvent*>(e);
    for (int d = 0; d < rows_; ++d)
        for (int pos = 0; pos < kPositions; ++pos)
            if (cell_rect(d, pos).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), tooltip(d, pos), this, cell_rect(d, pos));
                return true;
            }
    QToolTip::hideText();
    e->ignore();
    return true;
}

} // namespace view
