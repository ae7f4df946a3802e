// What the column benchmarks share: a work directory with one big directory of made-up
// entries beside a small one, a viewer of the local disks on it, clicks on its rows, the
// first paint of a column, and ls -l of the same directory for scale.
#pragma once

#include "app/KWAppController.h"
#include "local/KWLocalFileSystemRep.h"
#include "model/KWFileSystemRep.h"
#include "ui/KWBrowserMatrix.h"

#include <QApplication>
#include <QMouseEvent>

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
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kwbench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Names such as a photo, source or download folder holds.
inline std::string entryName(int i) {
    static const char* const stems[] = {"IMG_2024%02d%02d_%06d.jpg", "report-q%d-%02d-final (%d).pdf",
                                        "libkelp_module_%d.so.%d.%d", "Meeting notes %02d-%02d #%d.txt",
                                        "backup_%04d_%02d_%06d.tar.gz", ".cache-entry-%d-%d-%d",
                                        "Track %02d - Artist %d - Title %d.ogg", "src_%d_%d_file%06d.cpp"};
    char buf[96];
    int kind = i % 8;
    std::snprintf(buf, sizeof buf, stems[kind], 1 + i % 12, 1 + i % 28, i);
    return buf;
}

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Wall time of `ls -l DIR > /dev/null`, and its peak resident size.
inline std::pair<double, long> timeLs(const std::string& dir) {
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

inline double median(std::vector<double> v) {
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

inline void clickRow(KWBrowserMatrix* col, const std::string& name) {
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
inline double untilPainted(PaintWatch& watch, Clock::time_point start) {
    while (!watch.painted) {
        if (secondsSince(start) > 60) return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return secondsSince(start);
}


// A work directory under $KW_BENCH_DIR (default /tmp) holding tree/big, of `entries` entries,
// and tree/small; the program's settings and state are kept in it too. Empty on failure.
inline std::string makeWorkTree(const char* name, int entries) {
    const char* base = std::getenv("KW_BENCH_DIR");
    std::string work = std::string(base && *base ? base : "/tmp") + "/" + name + ".XXXXXX";
    if (!::mkdtemp(work.data())) {
        std::perror("mkdtemp");
        return {};
    }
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
    return work;
}

inline void removeWorkTree(const std::string& work) { ::nftw(work.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS); }

}  // namespace kwbench
