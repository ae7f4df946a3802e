#include "ui/PXClockView.h"

#include <QPainter>

namespace kwui {

ClockFace clockFaceFor(const QDateTime& date) {
    ClockFace f;
    if (!date.isValid()) return f;
    static const char* weekdays[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    QTime t = date.time();
    f.hasTime = t.isValid();
    if (f.hasTime) {
        int h = t.hour();
        f.pm = h >= 12;
        f.hour12 = h % 12 == 0 ? 12 : h % 12;
        char m[4];
        std::snprintf(m, sizeof m, "%02d", t.minute());
        f.minutes = m;
    }
    QDate d = date.date();
    int dow = d.dayOfWeek();  // 1 Monday .. 7 Sunday
    if (dow >= 1) f.weekday = weekdays[dow - 1];
    f.day = d.day();
    f.month = months[d.month() - 1];
    if (d.year() >= 1900 && d.year() <= 2099) f.year = std::to_string(d.year());
    return f;
}

PXClockView::PXClockView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PXClockView::setValue(const QDateTime& date) {
    date_ = date;
    update();
}

void PXClockView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    ClockFace f = clockFaceFor(date_);
    QRect face = rect().adjusted(2, 2, -2, -2);
    p.setPen(palette().mid().color());
    p.setBrush(palette().base());
    p.drawRoundedRect(face, 6, 6);
    p.setPen(palette().text().color());
    QFont small = font();
    small.setPointSize(7);
    QFont big = font();
    big.setPointSize(11);
    big.setBold(true);
    int h = face.height();
    if (f.hasTime) {
        p.setFont(big);
        QString time = QString("%1:%2").arg(f.hour12).arg(QString::fromStdString(f.minutes));
        p.drawText(QRect(face.left(), face.top() + 2, face.width(), h / 3), Qt::AlignCenter, time);
        p.setFont(small);
        p.drawText(QRect(face.left(), face.top() + h / 3 - 2, face.width(), h / 6), Qt::AlignCenter, f.pm ? "PM" : "AM");
    }
    p.setFont(small);
    p.drawText(QRect(face.left(), face.top() + h / 2 - 2, face.width(), h / 6), Qt::AlignCenter,
               QString::fromStdString(f.weekday));
    p.setFont(big);
    p.drawText(QRect(face.left(), face.top() + h / 2 + h / 8, face.width(), h / 4), Qt::AlignCenter,
               f.day ? QString::number(f.day) : QString());
    p.setFont(small);
    p.drawText(QRect(face.left(), face.bottom() - h / 5, face.width(), h / 5), Qt::AlignCenter,
               QString::fromStdString(f.month + " " + f.year));
}

}  // namespace kwui
