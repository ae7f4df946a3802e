// What the window tests share: the Local File Viewer's document over a real temporary tree,
// real viewer windows offscreen, real alert dialogs, and mouse and key events sent to the
// columns the way a user's would arrive.
#pragma once

#include "app/KWAppController.h"
#include "app/KWConnectionDocuments.h"
#include "local/KWLocalFileSystemRep.h"
#include "local/KWLocalReps.h"
#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"
#include "ui/KWAlertDialog.h"
#include "ui/KWBrowserMatrix.h"
#include "ui/KWBrowserView.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWShelfMatrix.h"
#include "ui/KWSliderMatrix.h"
#include "ui/KWViewerFactoryQt.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kwuitest {

using Names = std::vector<std::string>;

inline Names titles(KWBrowserMatrix* col) {
    Names out;
    if (!col) return out;
    for (int row = 0; row <= col->lastRow(); ++row) out.push_back(col->repAtRow(row)->filename());
    return out;
}

inline Names selectedNames(KWBrowserMatrix* col) {
    Names out;
    if (!col) return out;
    for (const auto& r : col->selectedReps()) out.push_back(r->filename());
    return out;
}

inline std::string nameOrNone(const KWFileRepPtr& rep) { return rep ? rep->filename() : std::string("(none)"); }

// The row of `name` in a column, scrolled into view as a user would have it before clicking.
inline QPoint rowCentre(KWBrowserMatrix* col, const std::string& name) {
    for (int row = 0; row <= col->lastRow(); ++row) {
        if (col->repAtRow(row)->filename() != name) continue;
        QModelIndex index = col->model().index(row);
        col->scrollTo(index);
        return col->visualRect(index).center();
    }
    ADD_FAILURE() << name << " is not listed";
    return {-1, -1};
}

inline void click(KWBrowserMatrix* col, const std::string& name, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::mouseClick(col->viewport(), Qt::LeftButton, mods, rowCentre(col, name));
}

// What a window system delivers for a double click: press, release, press, the double
// click, release.
inline void doubleClickAt(QWidget* w, QPoint at) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at);
}
inline void doubleClick(KWBrowserMatrix* col, const std::string& name) { doubleClickAt(col->viewport(), rowCentre(col, name)); }

// A key held down: the first press, then the pairs the window system sends while the key
// repeats (both marked as repeats), and the real release only when asked for.
inline void sendKey(QWidget* w, QEvent::Type type, int key, bool repeat = false, const QString& text = {}) {
    QKeyEvent e(type, key, Qt::NoModifier, text, repeat);
    QApplication::sendEvent(w, &e);
}
inline void holdKey(QWidget* w, int key, int repeats) {
    sendKey(w, QEvent::KeyPress, key);
    for (int i = 0; i < repeats; ++i) {
        sendKey(w, QEvent::KeyRelease, key, true);
        sendKey(w, QEvent::KeyPress, key, true);
    }
}
inline void releaseKey(QWidget* w, int key) { sendKey(w, QEvent::KeyRelease, key); }
inline void tapKey(QWidget* w, int key) {
    sendKey(w, QEvent::KeyPress, key);
    sendKey(w, QEvent::KeyRelease, key);
}

// Answers the next alert dialog that comes up by pressing the button titled `button`, and
// keeps its text. The dialog runs its own loop, so the answer comes from a timer.
class AlertAnswerer {
public:
    explicit AlertAnswerer(std::string button) : button_(std::move(button)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() { poll(); });
        timer_.start();
    }
    bool answered() const { return answered_; }
    const std::string& text() const { return text_; }
    const Names& buttons() const { return buttons_; }

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            QPushButton* chosen = nullptr;
            buttons_.clear();
            for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
                buttons_.push_back(b->text().toStdString());
                if (b->text().toStdString() == button_) chosen = b;
            }
            for (QLabel* l : dialog->findChildren<QLabel*>())
                if (!l->text().isEmpty()) text_ = l->text().toStdString();
            if (!chosen) continue;
            timer_.stop();
            answered_ = true;
            chosen->click();
            return;
        }
    }
    std::string button_;
    QTimer timer_;
    bool answered_ = false;
    std::string text_;
    Names buttons_;
};

// Stand-ins for the desktop's programs (scripts of the test's own), found first on the
// search path while this lives.
class FrontOfPath {
public:
    FrontOfPath() : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", (bin_.path() + ":" + old_).c_str(), 1);
    }
    ~FrontOfPath() { ::setenv("PATH", old_.c_str(), 1); }
    FrontOfPath(const FrontOfPath&) = delete;
    FrontOfPath& operator=(const FrontOfPath&) = delete;
    void program(const std::string& name, const std::string& script) {
        kwtest::writeFile(bin_.file(name), "#!/bin/sh\n" + script);
        ::chmod(bin_.file(name).c_str(), 0755);
    }
    std::string file(const std::string& name) const { return bin_.file(name); }

private:
    kwtest::TempDir bin_;
    std::string old_;
};

class UiTest : public ::testing::Test {
protected:
    kwtest::TempDir tmp;
    std::shared_ptr<KWLocalFileSystemRep> doc;
    std::vector<std::string> changedDefaults_;

    void SetUp() override {
        kw::setAlertPresenter(std::make_shared<kwui::KWAlertDialog>());
        KWAppController::initialize();
        KWAppController::shared().initGlobals();
        KWViewerFactory::setShared(std::make_shared<KWViewerFactoryQt>());
        doc = std::dynamic_pointer_cast<KWLocalFileSystemRep>(KWAppController::shared().getLocalViewer(false));
        ASSERT_TRUE(doc);
    }

    void TearDown() override {
        for (const auto& key : changedDefaults_) kw::UserDefaults::standard().removeObject(key);
        if (doc) doc->closeConnection();
        deleteClosedWindows();
        doc.reset();
        KWAppController::shared().resetForTesting();
        // The connections a test's logins stored remember where it was: the next test's login
        // would be filled with a directory that test has removed.
        if (auto docs = KWConnectionDocuments::documentDirectory()) kw::removeRecursively(*docs);
        KWViewerFactory::setShared(nullptr);
        kw::setAlertPresenter(nullptr);
        kwtest::spinFor(0.02);
        // Windows of closed viewers are deleted later, by a loop the tests do not run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The program's loop deletes closed windows long before it frees their document (reps
    // the windows hold still speak to it as they go); the tests do so before letting go of it.
    static void deleteClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void setDefault(const std::string& key, const std::string& value) {
        kw::UserDefaults::standard().setObject(key, kw::PLValue(value));
        changedDefaults_.push_back(key);
    }

    // ---- The tree
    std::string path(const std::string& rel) const { return rel.empty() ? tmp.path() : tmp.file(rel); }
    void mkdirs(const std::string& rel) const {
        std::string p = tmp.path();
        for (const auto& part : kw::tokenizeStringWithDelimiters(rel, "/")) {
            if (part.empty()) continue;
            p += "/" + part;
            ::mkdir(p.c_str(), 0755);
        }
    }
    // A file of `size` bytes, modified `age` minutes before now.
    void file(const std::string& rel, size_t size = 0, int age = 0) const {
        kwtest::writeFile(path(rel), std::string(size, 'x'));
        if (age) setAge(rel, age);
    }
    void setAge(const std::string& rel, int minutes) const { setModified(rel, ::time(nullptr) - 60L * minutes); }
    // For files that must share one date: ages taken one by one may fall either side of a
    // second.
    void setModified(const std::string& rel, time_t when) const {
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = when;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, path(rel).c_str(), times, 0);
    }

    // ---- Viewers
    std::shared_ptr<KWDisplayManager> openViewer(const std::string& rel) {
        KWFileRepPtr dir = doc->directoryForPath(path(rel));
        auto viewer = KWDisplayManager::getNewViewerRootedAt(nullptr, doc.get(), nullptr, 1, dir);
        EXPECT_TRUE(viewer);
        if (viewer) viewer->window()->activateWindow();
        kwtest::spinFor(0.02);
        return viewer;
    }
    // The column that lists the directory at `rel` (column 0 lists "/").
    int columnOf(const std::string& rel) const {
        int n = 0;
        for (const auto& part : kw::tokenizeStringWithDelimiters(path(rel), "/")) n += part.empty() ? 0 : 1;
        return n;
    }
    static KWBrowserMatrix* column(const std::shared_ptr<KWDisplayManager>& v, int c) {
        return v && v->browserView() ? v->browserView()->column(c) : nullptr;
    }
    // The names on the path slider, up to the first empty cell.
    static Names slider(const std::shared_ptr<KWDisplayManager>& v) {
        Names out;
        for (const auto& r : v->sliderMatrix()->reps()) {
            if (!r) break;
            out.push_back(r->filename());
        }
        return out;
    }
    static std::string current(const std::shared_ptr<KWDisplayManager>& v) { return nameOrNone(v->currentFileRep()); }
};

}  // namespace kwuitest
