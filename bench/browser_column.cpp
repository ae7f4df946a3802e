// A column of a real viewer, offscreen, listing one directory of many entries: the time from
// the click on the directory to the first paint of the column with its rows, the memory the
// listing takes per entry, and `ls -l` of the same directory in the same run for scale.
//
//   bench_browser_column [ENTRIES] [RUNS]     (defaults 100000 and 3)
//
// The directory is made under $KW_BENCH_DIR (default /tmp) and removed afterwards.
#include "ColumnSupport.h"
#include "platform/UserDefaults.h"
#include "ui/KWApplication.h"
#include "ui/KWBrowserView.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWImage.h"
#include "ui/KWViewerFactoryQt.h"

#include <QScrollBar>

using namespace kwbench;

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string work = makeWorkTree("kwbench-column", entries);
    if (work.empty()) return 1;
    const std::string tree = work + "/tree";
    const std::string big = tree + "/big";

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
        std::printf("BENCH column_bytes_per_entry_%d %.0f bytes (resident memory per entry of a loaded and painted "
                    "column; ls -l peaks at %.0f bytes per entry for its whole process)\n",
                    entries, rows > 0 ? static_cast<double>(after - before) / rows : 0.0,
                    static_cast<double>(lsPeak) / entries);
        if (ls > 0 && painted >= 0)
            std::printf("BENCH column_first_paint_%d %.2f x (time from the click to the first painted rows / ls -l "
                        "of the same directory, warm directory cache)\n",
                        entries, painted / ls);
        if (rows != entries || painted < 0) result = 2;

        viewer.reset();
        doc->closeConnection();
        doc.reset();
        KWAppController::shared().shutdown();
    }
    removeWorkTree(work);
    return result;
}
