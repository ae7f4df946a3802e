// What the shelf, path slider and drag tests share: a local tree and a remote connection,
// drags made with the mouse on a real matrix (as the scripts make them), and answers to the
// drop menu.
#pragma once

#include "FakeRemote.h"
#include "UiFixture.h"

#include "platform/FileManager.h"
#include "ui/KWDragAndDrop.h"
#include "ui/KWIconCell.h"
#include "ui/KWScriptedDrag.h"

#include <QApplication>
#include <QMenu>

namespace kwuitest {

// Chooses `title` in the next menu that pops up; keeps the titles it offered.
class MenuAnswerer {
public:
    explicit MenuAnswerer(std::string title) : title_(std::move(title)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() { poll(); });
        timer_.start();
    }
    bool answered() const { return answered_; }
    const Names& offered() const { return offered_; }

private:
    void poll() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        offered_.clear();
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            offered_.push_back(a->text().toStdString());
            if (a->text().toStdString() == title_) chosen = a;
        }
        if (!chosen) return;
        timer_.stop();
        answered_ = true;
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(chosen).center());
    }
    std::string title_;
    QTimer timer_;
    bool answered_ = false;
    Names offered_;
};

class IconViewsTest : public UiTest {
protected:
    std::shared_ptr<FakeRemote> remote;

    void TearDown() override {
        kwui::setDragRunner(nullptr);
        // What a drop started ends here: its answer must not reach the next test's windows.
        EXPECT_TRUE(kwtest::runUntil([&]() { return !doc || doc->numOps() == 0; }));
        if (remote) {
            EXPECT_TRUE(kwtest::runUntil([&]() { return remote->numOps() == 0; }));
        }
        if (remote) remote->closeConnection();
        remote.reset();
        UiTest::TearDown();
    }

    std::shared_ptr<KWDisplayManager> openRemote(const std::string& showPath) { return openFakeRemoteViewer(remote, showPath); }
    // A remote directory or file that the host lets everyone write.
    KWFileRepPtr remoteDir(const std::string& path, const Names& files = {}) {
        if (!remote) remote = std::make_shared<FakeRemote>();
        KWFileRepPtr d = remote->dir(path, files);
        for (KWFileRep* r = d.get(); r; r = r->parent()) r->setPermissions(0777);
        for (const auto& f : d->fileArray()) f->setPermissions(0666);
        return d;
    }
    // The slider cell showing the file at the end of a viewer's path.
    static int lastSliderTag(const std::shared_ptr<KWDisplayManager>& v) {
        return static_cast<int>(v->sliderMatrix()->reps().size()) - 1;
    }
    static QPoint iconCentre(KWIconMatrix* m, int tag) { return m->cell(tag)->iconRect().center(); }

    // A drag with the mouse from the source cell onto `target` at `at`; the drop is carried
    // out once the drop event is over.
    Qt::DropAction drag(KWIconMatrix* source, int sourceTag, QWidget* target, QPoint at,
                        Qt::KeyboardModifiers mods = Qt::NoModifier) {
        Qt::DropAction result = kwui::scriptedDrag(source, sourceTag, target, at, mods);
        kwtest::spinFor(0.05);
        return result;
    }
    Qt::DropAction dragToCell(KWIconMatrix* source, int sourceTag, KWIconMatrix* target, int targetTag,
                              Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return drag(source, sourceTag, target, iconCentre(target, targetTag), mods);
    }
    // The matrix's cell whose file is `rep`, -1 when none shows it.
    static int tagOf(KWIconMatrix* m, const KWFileRepPtr& rep) {
        for (int i = 0; i < m->cellCount(); ++i)
            if (m->cell(i)->fileRep() == rep) return i;
        return -1;
    }
};

}  // namespace kwuitest
