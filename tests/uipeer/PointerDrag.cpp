#include "PointerDrag.h"

#include "TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace kwuitest {

namespace {

// Moves on the way, each a little apart, so that the source sees its drag begin and the
// target its pointer arrive before the button goes up.
constexpr int kSteps = 8;
constexpr const char* kStepPause = "0.05";
constexpr const char* kSettlePause = "0.4";
constexpr double kDragLimitSeconds = 60;

QStringList moveTo(QPoint p) { return {"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())}; }

}  // namespace

bool pointerDragWanted() {
    const char* v = std::getenv("KW_POINTER_DRAG");
    return v && std::strcmp(v, "1") == 0;
}

bool pointerDrag(QWidget* source, QPoint at, QWidget* target, QPoint to, std::string* why) {
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (xdotool.isEmpty()) {
        *why = "xdotool is not installed";
        return false;
    }
    const QPoint from = source->mapToGlobal(at);
    const QPoint onto = target->mapToGlobal(to);
    QStringList args = moveTo(from);
    args << "mousedown" << "1";
    for (int i = 1; i <= kSteps; ++i) {
        args << "sleep" << kStepPause;
        args << moveTo(from + (onto - from) * i / kSteps);
    }
    args << "sleep" << kSettlePause << moveTo(onto + QPoint(1, 0)) << "sleep" << kSettlePause << "mouseup" << "1";
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(xdotool, args);
    // The drag's own loop runs inside this wait while the pointer moves.
    const bool ended = kwtest::runUntil([&]() { return run.state() == QProcess::NotRunning; }, kDragLimitSeconds);
    if (!ended) {
        run.kill();
        run.waitForFinished();
        *why = "xdotool did not end in time";
        return false;
    }
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        *why = "xdotool failed: " + run.readAll().toStdString();
        return false;
    }
    return true;
}

}  // namespace kwuitest
