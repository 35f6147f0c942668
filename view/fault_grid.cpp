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
    if (!picture_.source().empty())
        heading_ = "Aus der Datei " + QString::fromStdString(picture_.source());
    else if (picture_.activity().empty())
        heading_ = "Noch kein Lauf";
    else
        heading_ =
            QString::fromStdString(picture_.activity()) + (picture_.running() ? " läuft" : ", beendet");
    totals_ = QString("Schritte: %1    Abweichungen: %2    Fehlerhafte Übertragungen: %3")
                  .arg(picture_.steps())
                  .arg(picture_.mismatched_steps())
                  .arg(picture_.failed_transfers());
    if (rows != rows_) {
        rows_ = rows;
        updateGeometry();
        resize(sizeHint());
    }
    update();
}

QSize FaultGrid::sizeHint() const {
    return {kHeaderWidth + kPositions * kCellWidth + 9,
            kTop + kHeaderHeight + std::max(rows_, 1) * kCellHeight + kFooter};
}

QRect FaultGrid::cell_rect(int decade, int position) const {
    return {kHeaderWidth + position * kCellWidth, kTop + kHeaderHeight + decade * kCellHeight, kCellWidth,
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
    p.drawText(QRect(4, 0, width() - 8, kTop), Qt::AlignLeft | Qt::AlignVCenter, heading_);
    for (int pos = 0; pos < kPositions; ++pos)
        p.drawText(QRect(kHeaderWidth + pos * kCellWidth, kTop, kCellWidth, kHeaderHeight), Qt::AlignCenter,
                   column_title(pos));
    for (int d = 0; d < rows_; ++d) {
        p.setPen(palette().windowText().color());
        p.drawText(QRect(4, kTop + kHeaderHeight + d * kCellHeight, kHeaderWidth - 8, kCellHeight),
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
    // The legend, then the totals.
    int y = kTop + kHeaderHeight + std::max(rows_, 1) * kCellHeight + 8;
    int x = 4;
    for (Share s : {Share::unset, Share::none, Share::few, Share::many, Share::always}) {
        Look l = look(s);
        QString label = QString::fromUtf8(l.legend);
        int w = p.fontMetrics().horizontalAdvance(label) + 14;
        QRect r(x, y, w, 22);
        p.fillRect(r, l.background);
        p.setPen(line);
        p.drawRect(r);
        p.setPen(l.text);
        p.drawText(r, Qt::AlignCenter, label);
        x += w + 8;
    }
    p.setPen(palette().windowText().color());
    p.drawText(QRect(4, y + 28, width() - 8, 22), Qt::AlignLeft | Qt::AlignVCenter, totals_);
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
