// A column of a real viewer, offscreen, listing one directory of many entries: the time from
// the click on the directory to the first paint of the column with its rows, the memory the
// listing takes per entry, and `ls -l` of the same directory in the same run for scale.
//
//   bench_browser_column [ENTRIES] [RUNS]     (defaults 100000 and 3)
//
// The directory is made under $KW_BENCH_DIR (default /tmp) and removed afterwards.
#include "app/KWAppController.h"
#include "local/KWLocalFileSystemRep.h"
#include "model/KWFileSystemRep.h"
#include "platform/UserDefaults.h"
#include "ui/KWApplication.h"
#include "ui/KWBrowserMatrix.h"
#include "ui/KWBrowserView.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWImage.h"
#include "ui/KWViewerFactoryQt.h"

#include <QMouseEvent>
#include <QScrollBar>

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Names such as a photo, source or download folder holds.
std::string entryName(int i) {
    static const char* const stems[] = {"IMG_2024%02d%02d_%06d.jpg", "report-q%d-%02d-final (%d).pdf",
                                        "libkelp_module_%d.so.%d.%d", "Meeting notes %02d-%02d #%d.txt",
                                        "backup_%04d_%02d_%06d.tar.gz", ".cache-entry-%d-%d-%d",
                                        "Track %02d - Artist %d - Title %d.ogg", "src_%d_%d_file%06d.cpp"};
    char buf[96];
    int kind = i % 8;
    std::snprintf(buf, sizeof buf, stems[kind], 1 + i % 12, 1 + i % 28, i);
    return buf;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Wall time of `ls -l DIR > /dev/null`, and its peak resident size.
std::pair<double, long> timeLs(const std::string& dir) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"ls", "-l", dir};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid;
    if (::posix_spawnp(&pid, "ls", &fa, nullptr, argv.data(), environ) != 0) return {-1, 0};
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    double t = secondsSince(start);
    posix_spawn_file_actions_destroy(&fa);
    return {t, usage.ru_maxrss * 1024L};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Notes when the column's list area is painted while it has rows.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(KWBrowserMatrix* col) : col_(col) { col->viewport()->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && col_->model().rowCount() > 0) painted = true;
        return false;
    }

private:
    KWBrowserMatrix* col_;
};

void clickRow(KWBrowserMatrix* col, const std::string& name) {
    for (int row = 0; row <= col->lastRow(); ++row) {
        if (col->repAtRow(row)->filename() != name) continue;
        QModelIndex index = col->model().index(row);
        col->scrollTo(index);
        QPoint at = col->visualRect(index).center();
        QPoint global = col->viewport()->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(col->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(col->viewport(), &release);
        return;
    }
    std::fprintf(stderr, "%s is not listed\n", name.c_str());
}

// Runs the loop until the column was painted with its rows; answers the seconds it took
// from `start`, or -1 after 60 s.
double untilPainted(PaintWatch& watch, Clock::time_point start) {
    while (!watch.painted) {
        if (secondsSince(start) > 60) return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* base = std::getenv("KW_BENCH_DIR");
    std::string work = std::string(base && *base ? base : "/tmp") + "/kwbench-column.XXXXXX";
    if (!::mkdtemp(work.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // The program's own settings and state stay out of the user's.
    ::setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (work + "/state").c_str(), 1);
    ::mkdir((work + "/runtime").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (work + "/runtime").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const std::string tree = work + "/tree";
    const std::string big = tree + "/big";
    ::mkdir(tree.c_str(), 0755);
    ::mkdir(big.c_str(), 0755);
    ::mkdir((tree + "/small").c_str(), 0755);
    std::printf("making %d entries in %s ...\n", entries, big.c_str());
    for (int i = 0; i < entries; ++i) {
        std::string p = big + "/" + entryName(i);
        if (i % 50 == 49) {
            ::mkdir(p.c_str(), 0755);
        } else {
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                if (i % 7 == 0) [[maybe_unused]] auto n = ::write(fd, "data\n", 5);
                ::close(fd);
            }
        }
    }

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

        // First, what ls takes, so that both see the same warm directory cache.
        std::vector<double> lsTimes;
        long lsPeak = 0;
        for (int r = 0; r < runs; ++r) {
            auto [t, peak] = timeLs(big);
            lsTimes.push_back(t);
            lsPeak = std::max(lsPeak, peak);
        }

        long before = residentBytes();
        PaintWatch first(col);
        auto start = Clock::now();
        clickRow(parent, "big");
        double loaded = secondsSince(start);
        double painted = untilPainted(first, start);
        long after = residentBytes();
        const int rows = col->model().rowCount();

        // Again, as a user going back and forth: the directory is read afresh each time.
        std::vector<double> again;
        for (int r = 0; r < runs; ++r) {
            clickRow(parent, "small");
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            PaintWatch watch(col);
            auto t = Clock::now();
            clickRow(parent, "big");
            again.push_back(untilPainted(watch, t));
        }

        const double ls = median(lsTimes);
        std::printf("\nentries listed in the column: %d (of %d made)\n", rows, entries);
        std::printf("measured: wall time from the click on the directory's row to the end of the first\n"
                    "paint of the new column's rows (offscreen platform; the directory is read, every\n"
                    "entry stat'ed, sorted by name and handed to the list view within that time)\n\n");
        std::printf("  first open:  click to rows in the model %.3f s, to rows painted %.3f s\n", loaded, painted);
        std::printf("  reopened:    to rows painted, median of %d: %.3f s\n", runs, median(again));
        std::printf("  ls -l:       median of %d: %.3f s (peak resident %.1f MiB)\n", runs, ls, lsPeak / 1048576.0);
        if (ls > 0) std::printf("  ratio first open / ls -l: %.1f, reopened / ls -l: %.1f\n", painted / ls, median(again) / ls);
        std::printf("\n  resident memory before %.1f MiB, after %.1f MiB: %.0f bytes per entry\n", before / 1048576.0,
                    after / 1048576.0, rows > 0 ? static_cast<double>(after - before) / rows : 0.0);
        std::printf("  ls -l peak resident per entry: %.0f bytes (its whole process)\n",
                    static_cast<double>(lsPeak) / entries);
        if (rows != entries || painted < 0) result = 2;

        viewer.reset();
        doc->closeConnection();
        doc.reset();
        KWAppController::shared().shutdown();
    }
    ::nftw(work.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS);
    return result;
}
