// A date and time shown as a small desk clock: a 12-hour time with AM or PM, the weekday,
// the day, the month and the year.
#pragma once

#include <QDateTime>
#include <QWidget>

#include <string>

namespace kwui {

// What the face shows for a date.
struct ClockFace {
    bool hasTime = false;
    int hour12 = 0;        // 1..12
    bool pm = false;
    std::string minutes;   // always two digits
    std::string weekday;   // "MON" .. "SUN", empty when unknown
    int day = 0;
    std::string month;     // "JAN" .. "DEC"
    std::string year;      // four digits; empty for years the face cannot show
};
ClockFace clockFaceFor(const QDateTime& date);

class PXClockView : public QWidget {
public:
    explicit PXClockView(QWidget* parent = nullptr);
    void setValue(const QDateTime& date);
    QSize sizeHint() const override { return {64, 71}; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QDateTime date_;
};

}  // namespace kwui
