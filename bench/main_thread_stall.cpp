// The longest stall of the main thread while a real viewer, offscreen, works on a big local
// directory: the click that opens it until its rows are painted, sorting it by date, size
// and name, a type-ahead search for an entry near its end, and a scroll to its end. A timer
// on the main thread due every 10 ms notes how late it comes; the latest is the stall a user
// would have seen as a frozen window. The aim is no stall above 100 ms.
//
//   bench_main_thread_stall [ENTRIES]     (default 1000000)
//
// Prints each step's longest stall, then
//   BENCH main_thread_stall_<ENTRIES> <ms> ms (<what>)
#include "ColumnSupport.h"
#include "ui/KWApplication.h"
#include "ui/KWBrowserView.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWImage.h"
#include "ui/KWViewerFactoryQt.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

using namespace kwbench;

namespace {

constexpr int kTickMs = 10;
// How long a step may take before the benchmark gives up on it.
constexpr double kStepTimeoutSeconds = 120;
// A step is over once the loop has been idle this long after its work.
constexpr double kSettleSeconds = 0.3;

// Notes how late each tick of a timer on the main thread comes.
class StallWatch {
public:
    StallWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            auto now = Clock::now();
            double late = std::chrono::duration<double>(now - last_).count() - kTickMs / 1000.0;
            longest_ = std::max(longest_, late);
            last_ = now;
        });
    }
    void start() {
        longest_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    // The longest lateness since start(), in seconds.
    double stop() {
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
};

// Runs the loop until `done` holds, then a little longer; false after the time-out.
bool runUntil(const std::function<bool()>& done) {
    auto start = Clock::now();
    while (!done()) {
        if (secondsSince(start) > kStepTimeoutSeconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    auto settled = Clock::now();
    while (secondsSince(settled) < kSettleSeconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return true;
}

void typeText(QWidget* to, const std::string& text) {
    for (char c : text) {
        QString s(QChar::fromLatin1(c));
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, s);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, s);
        QApplication::sendEvent(to, &release);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
    const std::string work = makeWorkTree("kwbench-stall", entries);
    if (work.empty()) return 1;
    const std::string tree = work + "/tree";

    int result = 0;
    {
        kwui::KWApplication app(argc, argv);
        kwui::setUpIconTheme();
        KWAppController::initialize();
        KWAppController::shared().initGlobals();
        KWViewerFactory::setShared(std::make_shared<KWViewerFactoryQt>());
        auto doc = KWAppController::shared().getLocalViewer(false);
        auto viewer = KWDisplayManager::getNewViewerRootedAt(nullptr, doc.get(), nullptr, 1, doc->directoryForPath(tree));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const int c = viewer->currentCol();
        KWBrowserMatrix* parent = viewer->browserView()->column(c);
        viewer->makeColumns(c + 2);
        KWBrowserMatrix* col = viewer->browserView()->column(c + 1);

        StallWatch watch;
        struct Step {
            const char* name;
            double stall;
            bool done;
        };
        std::vector<Step> steps;
        auto step = [&](const char* name, const std::function<void()>& act, const std::function<bool()>& done) {
            watch.start();
            act();
            bool ok = runUntil(done);
            steps.push_back({name, watch.stop(), ok});
            if (!ok) result = 2;
        };

        PaintWatch painted(col);
        step("open (click to all rows painted)", [&]() { clickRow(parent, "big"); },
             [&]() { return painted.painted && col->model().rowCount() == entries; });
        // Sorting acts on the column shown last, as the menu's sort items do.
        viewer->makeColumnCurrent(c + 1);
        const int sorts[] = {1, 2, 0};
        const char* const sortNames[] = {"sort by date", "sort by size", "sort by name"};
        for (int k = 0; k < 3; ++k)
            step(sortNames[k], [&]() { viewer->sortSelectedDirectory(sorts[k]); }, [] { return true; });
        // An entry near the end in name order.
        const std::string wanted = entryName(entries - 2);
        step("type-ahead search", [&]() { typeText(col, wanted); }, [&]() {
            return !col->selectedReps().empty();
        });
        step("scroll to the end", [&]() { col->verticalScrollBar()->setValue(col->verticalScrollBar()->maximum()); },
             [] { return true; });

        double longest = 0;
        std::printf("\nlongest lateness of a %d ms timer on the main thread, %d entries:\n", kTickMs, entries);
        for (const Step& s : steps) {
            std::printf("  %-36s %8.1f ms%s\n", s.name, s.stall * 1000, s.done ? "" : "  (did not finish)");
            longest = std::max(longest, s.stall);
        }
        if (result == 0)
            std::printf("BENCH main_thread_stall_%d %.0f ms (longest lateness of a %d ms main-thread timer while a "
                        "local directory of %d entries opens, is sorted by date, size and name, searched by typing "
                        "and scrolled to its end; aim 100 ms)\n",
                        entries, longest * 1000, kTickMs, entries);
        else
            std::printf("BENCH main_thread_stall_%d failed (a step did not finish in %.0f s)\n", entries,
                        kStepTimeoutSeconds);

        viewer.reset();
        doc->closeConnection();
        doc.reset();
        KWAppController::shared().shutdown();
    }
    removeWorkTree(work);
    return result;
}
