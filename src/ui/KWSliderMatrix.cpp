/*
 * Lays the current path out as a row of icon cells, renames a file in place and turns scroller
 * moves into whole columns. currentCell_ is the selected column: makeColumnCurrent empties the
 * cells right of it and gives those left of it arrows. A rename runs from startEditing through
 * textDidEndEditing to endEditing, and editor_ is non-null just while a field is open. Steps that
 * must wait for an event to finish go through performAfterDelay, and the destructors cancel what
 * is still pending.
 */
#include "ui/KWSliderMatrix.h"

#include "model/KWFileSystemRep.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWImage.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

int cellHeight() { return kwui::KWImage::iconSize() + 34; }
constexpr int kEditorMargin = 8;

}  // namespace

// ---- Cells ---------------------------------------------------------------------------------

void KWSliderCell::loadDir() {
    if (!fileRep_ || !matrix_) return;
    KWDisplayManager* dm = matrix_->displayManager();
    // Keeps the file alive through the calls below: moving to the column on the left can empty
    // this very cell.
    auto keep = fileRep_;
    if (dm) {
        // An unreadable directory stays the current column; a file that cannot be loaded or is no
        // longer valid falls back to the column before it, which is then loaded again.
        if (fileRep_->repStatus() == KWStatusUnreadable) {
            dm->makeColumnCurrent(tag_);
        } else if (!fileRep_->isLoadable() || !fileRep_->isValid()) {
            dm->makeColumnCurrent(tag_ - 1);
            dm->loadRep(dm->currentFileRep());
        }
    }
    kw::queueSelector("KWInspector", "update", []() { kw::privateNotificationCenter().post("KWInspectorUpdate", nullptr); });
    if (matrix_) matrix_->update();
}

void KWSliderCell::draw(QPainter& p) const {
    KWIconCell::draw(p);
    // An empty cell gets no arrow even while useArrow_ is still set.
    if (!useArrow_ || !fileRep_) return;
    if (auto arrow = kwui::KWImage::named("arrow")) {
        const QPixmap& pm = arrow->image();
        QRect icon = iconRect();
        p.drawPixmap(frame_.right() - pm.width() - 2, icon.center().y() - pm.height() / 2, pm);
    }
}

// ---- The slider ----------------------------------------------------------------------------

KWSliderMatrix::KWSliderMatrix(int cellWidth, QWidget* parent) : KWIconMatrix(QSize(cellWidth, cellHeight()), parent) {
    setFixedHeight(cellHeight());
}

// The delayed blocks capture this, so none may be left to run once the matrix is gone.
KWSliderMatrix::~KWSliderMatrix() { kw::cancelAllPerforms(this); }

std::unique_ptr<KWIconCell> KWSliderMatrix::makeCell(int tag) { return std::make_unique<KWSliderCell>(this, tag); }

void KWSliderMatrix::makeColumnFor(int i) {
    if (i >= numCols()) renewRows(1, i + 1);
}

int KWSliderMatrix::loadPath(const std::vector<KWFileRepPtr>& path) {
    if (!fileSystemRep_) {
        std::string shown = path.empty() ? std::string() : path.back()->fullPath();
        kw::logFailure("KWSliderMatrix", "loadPath:", "NO FileSystemRep, cannot load " + shown);
    }
    // The row grows here but does not shrink; surplus cells are emptied by the loop. A path of 3
    // in 5 columns fills cells 0 to 2, clears 3 and 4, and answers 2.
    if (static_cast<int>(path.size()) > numCols()) renewRows(1, static_cast<int>(path.size()));
    int last = -1;
    bool stopped = false;
    for (int i = 0; i < numCols(); ++i) {
        KWFileRepPtr rep = !stopped && i < static_cast<int>(path.size()) ? path[static_cast<size_t>(i)] : nullptr;
        cell(i)->setFileRep(rep);
        if (!rep) continue;
        last = i;
        // The element that ends the path is still shown and becomes the current column; the cells
        // after it get null.
        if (rep->repStatus() < KWStatusInvalid) stopped = true;  // nothing below it can be shown
    }
    // An empty path leaves last at -1, which becomes column 0.
    makeColumnCurrent(std::max(last, 0));
    return std::max(last, 0);
}

void KWSliderMatrix::loadRep(const KWFileRepPtr& rep, int c) {
    if (c < 0 || c >= numCols()) {
        kw::logFailure("KWSliderMatrix", "loadRep:inColumn:", "Bad column, cannot load!");
        return;
    }
    if (c != currentCell_) makeColumnCurrent(c);
    cell(c)->setFileRep(rep);
}

// With c = 2 of 5 columns, cells 0 and 1 get arrows, cell 2 is selected, and cells 3 and 4 are
// emptied.
void KWSliderMatrix::makeColumnCurrent(int c) {
    if (c < 0 || c >= numCols()) return;
    // The cell being renamed may be emptied below, so an open field goes first and its text is
    // dropped.
    if (isEditing()) cancelEditing();
    currentCell_ = c;
    selectCell(cell(c));
    for (int i = 0; i < numCols(); ++i) {
        // The cast holds because makeCell makes nothing but KWSliderCell.
        auto* sc = static_cast<KWSliderCell*>(cell(i));
        if (i > c) sc->setFileRep(nullptr);
        sc->setUseArrow(i < c);
    }
    update();
}

KWFileRepPtr KWSliderMatrix::repAt(int c) const {
    KWIconCell* sc = cell(c);
    return sc ? sc->fileRep() : nullptr;
}

// Compares addresses, not paths; a null rep matches an empty cell.
bool KWSliderMatrix::usesRep(const KWFileRep* rep) const {
    for (const auto& c : cells_)
        if (c->fileRep().get() == rep) return true;
    return false;
}

std::vector<KWFileRepPtr> KWSliderMatrix::reps() const {
    std::vector<KWFileRepPtr> out;
    for (const auto& c : cells_) {
        if (!c->fileRep()) break;
        out.push_back(c->fileRep());
    }
    return out;
}

// ---- The mouse -----------------------------------------------------------------------------

bool KWSliderMatrix::mayDragFrom(KWIconCell* c, QMouseEvent* e) {
    KWFileRepPtr rep = c->fileRep();
    // Only a press on the name of a cell selected earlier opens the field: the first press on a
    // cell merely selects it, further down. No drag starts from the name then.
    if (rep && c->selected() && c->textRect().contains(e->position().toPoint())) {
        startEditing(c);
        return false;
    }
    if (isEditing()) textDidEndEditing();
    bool validated = false;
    if (rep && c->tag() <= currentCell_) {
        // Control discards the status before validating, while a plain press validates just an
        // unknown link. Either way the press starts no drag.
        if (e->modifiers() & Qt::ControlModifier) {
            rep->invalidateStatus();
            rep->validate();
            validated = true;
        } else if (rep->isUnknownLink()) {
            rep->validate();
            validated = true;
        }
    }
    if (rep) selectCell(c);
    return rep && !validated;
}

void KWSliderMatrix::columnClicked(int tag) {
    // The display manager is asked rather than this matrix, so the browser follows; the current
    // column, those right of it and empty cells ignore the click.
    if (tag < currentCell_ && displayManager_ && repAt(tag)) kw::runGuarded([&]() { displayManager_->makeColumnCurrent(tag); });
}

void KWSliderMatrix::handleSingleClick(KWIconCell* c, Qt::KeyboardModifiers) { columnClicked(c->tag()); }

void KWSliderMatrix::draggedImageEnded(int tag, Qt::DropAction) { columnClicked(tag); }

// ---- Renaming ------------------------------------------------------------------------------

void KWSliderMatrix::selectCurrentText() {
    if (KWIconCell* c = cell(currentCell_)) startEditing(c);
}

void KWSliderMatrix::startEditing(KWIconCell* c) {
    KWFileRepPtr rep = c ? c->fileRep() : nullptr;
    if (!rep || !c->selected() || rep->isMultiple() || rep->isRoot()) return;
    if (isEditing()) cancelEditing();
    // Set before fitEditor runs, which finds the cell through this tag.
    editingTag_ = c->tag();
    c->setEditing(true);
    editor_ = new QLineEdit(this);
    editor_->setFrame(false);
    editor_->setAlignment(Qt::AlignCenter);
    QPalette pal = editor_->palette();
    pal.setColor(QPalette::Base, Qt::white);
    editor_->setPalette(pal);
    editor_->setText(QString::fromStdString(rep->displayName()));
    editor_->selectAll();
    editor_->installEventFilter(this);
    connect(editor_, &QLineEdit::textChanged, this, [this]() { fitEditor(); });
    connect(editor_, &QLineEdit::returnPressed, this, [this]() { textDidEndEditing(); });
    fitEditor();
    editor_->show();
    editor_->setFocus();
    if (fileSystemRep_) fileSystemRep_->setIsEditing(1);
    update();
}

void KWSliderMatrix::fitEditor() {
    KWIconCell* c = cell(editingTag_);
    if (!editor_ || !c) return;
    // The field follows the text, centred over the name, growing sideways.
    QFontMetrics fm(editor_->font());
    QRect name = c->textRect();
    // The text plus both margins, at most the matrix's width but never less than the name's. Text
    // 104 wide gives 120; centred on x = 40 that would start at -20, so the field is moved to 0.
    int width = std::min(fm.horizontalAdvance(editor_->text()) + 2 * kEditorMargin, this->width());
    width = std::max(width, name.width());
    int x = std::clamp(name.center().x() - width / 2, 0, std::max(0, this->width() - width));
    editor_->setGeometry(x, name.y() - 1, width, fm.height() + 4);
}

bool KWSliderMatrix::eventFilter(QObject* watched, QEvent* e) {
    if (watched == editor_) {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            cancelEditing();
            return true;
        }
        if (e->type() == QEvent::FocusOut) {
            // Ends once the focus change is over; the field may not go inside its own event.
            kw::performAfterDelay(this, "textDidEndEditing", nullptr, 0, true, [this]() {
                // A Return or Escape may have closed the field before this runs.
                if (isEditing()) textDidEndEditing();
            });
        }
    }
    return KWIconMatrix::eventFilter(watched, e);
}

void KWSliderMatrix::textDidEndEditing() {
    if (!editor_) return;
    KWIconCell* c = cell(editingTag_);
    KWFileRepPtr rep = c ? c->fileRep() : nullptr;
    // Text and file are fetched first, since endEditing clears editor_ and editingTag_.
    std::string text = editor_->text().toStdString();
    endEditing();
    // Left as shown, the name stays: a name shown with replacement marks is not renamed to them.
    if (!rep || text.empty() || text == rep->displayName() || !rep->fsRep()) return;
    // Asked once the field's own key or focus event is over: a refusal's alert runs a loop of
    // its own, in which the field, already let go, is deleted.
    kw::performAfterDelay(this, "changeNameTo", nullptr, 0, true, [this, rep, text]() {
        auto bytes = rep->fsRep()->externalBytesForTyped(text);
        // A refusal (with its reason) leaves the old name, which the cell shows.
        if (bytes && *bytes != rep->filename()) rep->changeNameTo(*bytes);
        update();
    });
}

void KWSliderMatrix::cancelEditing() { endEditing(); }

void KWSliderMatrix::endEditing() {
    if (!editor_) return;
    // A request left by a lost focus would otherwise end the next edit.
    kw::cancelPerform(this, "textDidEndEditing", nullptr);
    QLineEdit* e = editor_;
    // Cleared, and the filter removed, before hiding: hiding a focused field sends it a FocusOut,
    // which must not start another ending.
    editor_ = nullptr;
    e->removeEventFilter(this);
    e->hide();
    // This may run inside the field's own returnPressed signal, so it cannot be deleted on the
    // spot.
    e->deleteLater();
    // Needs editingTag_, which is reset only afterwards.
    if (KWIconCell* c = cell(editingTag_)) c->setEditing(false);
    editingTag_ = -1;
    if (fileSystemRep_) fileSystemRep_->setIsEditing(0);
    update();
}

// ---- Scrolling -----------------------------------------------------------------------------

KWSliderScrollView::KWSliderScrollView(QScrollBar* scroller, KWDisplayManager* dm, int columnWidth)
    : QObject(scroller), scroller_(scroller), displayManager_(dm), columnWidth_(std::max(columnWidth, 1)) {
    scroller_->setSingleStep(columnWidth_);
    // Qt emits this before the scroller's value is updated, so the value is read later, in
    // didScroll.
    connect(scroller_, &QScrollBar::actionTriggered, this, [this](int) { scrollAction(); });
    // didScroll gives up while the knob is held, so letting go has to ask for it again.
    connect(scroller_, &QScrollBar::sliderReleased, this, [this]() { scrollAction(); });
}

KWSliderScrollView::~KWSliderScrollView() { kw::cancelAllPerforms(this); }

// Rounds to the nearest column, an exact half of the first one staying at 0. With w = 100, x = 50
// gives 0, 51 gives 1 and 150 gives 2. w must not be 0, which the constructor's minimum of 1
// ensures.
int KWSliderScrollView::firstColumnFor(int x, int w) { return x > w / 2 ? (x + w / 2) / w : 0; }

void KWSliderScrollView::scrollAction() {
    isScrolling_ = true;
    kw::performAfterDelay(this, "didScroll", nullptr, kSettleDelay, true, [this]() { didScroll(); });
}

void KWSliderScrollView::didScroll() {
    if (scroller_->isSliderDown()) return;  // settles when let go
    int first = firstColumnFor(scroller_->value(), columnWidth_);
    // The display manager wants the last visible column: first 2 with 3 visible gives 4.
    // isScrolling_ stays true until that call is over.
    if (displayManager_) displayManager_->setLastColumn(first + displayManager_->numVisibleCols() - 1);
    isScrolling_ = false;
}
