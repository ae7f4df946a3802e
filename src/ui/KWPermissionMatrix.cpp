/*
 * Edits twelve permission bits through a set of masks: fileMode_ holds the bits as loaded,
 * matrixMode_ those switched on, noChange_ those to be left alone, and currentState_ combines the
 * last two. displayPerms and setModes load the masks and showCells draws them. A click runs the
 * other way: the cell moves to its next state, buttonClicked writes that state into the masks, and
 * changed() tells the listener. For local files one check box edits the write bits of the same
 * masks.
 */
#include "ui/KWPermissionMatrix.h"

#include "ui/KWImage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kCellWidth = 41, kCellHeight = 17, kSpacing = 1;
// Indexed by KWPermissionCell::State, so the order must stay off, on, unchanged.
const char* const kStateImages[] = {"X", "check", "Dash"};
const char* const kRowTitles[] = {"Read", "Write", "Execute", "Special"};
const char* const kColumnTitles[] = {"Owner", "Group", "Others"};
// Turning read-only off gives the owner write permission when the file had no write bit at
// all: never everyone's.
constexpr int kOwnerWrite = 0200;

}  // namespace

// ---- A switch ------------------------------------------------------------------------------

KWPermissionCell::KWPermissionCell(int bit, QWidget* parent) : QAbstractButton(parent), bit_(bit) {
    setFocusPolicy(Qt::NoFocus);
}

QSize KWPermissionCell::sizeHint() const { return {kCellWidth, kCellHeight}; }

// From On (1), three states give (1 + 1) % 3 = 2, Unchanged; two states give (1 + 1) % 2 = 0, Off.
void KWPermissionCell::setState() { setBState((bState_ + 1) % numStates_); }

void KWPermissionCell::setState(int state, int numStates) {
    // The count is set before the state, because setBState checks the state against it.
    numStates_ = numStates == 3 ? 3 : 2;
    setBState(state);
}

void KWPermissionCell::setBState(int state) {
    // A state the cell does not have becomes Off: Unchanged (2) in a two-state cell fails 2 < 2.
    // This also keeps bState_ a valid index into kStateImages.
    bState_ = state >= 0 && state < numStates_ ? state : Off;
    update();
}

void KWPermissionCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    if (auto image = kwui::KWImage::named(kStateImages[bState_])) {
        const QPixmap& pm = image->image();
        p.drawPixmap((width() - pm.width()) / 2, (height() - pm.height()) / 2, pm);
    }
}

// ---- The grid ------------------------------------------------------------------------------

KWPermissionMatrix::KWPermissionMatrix(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    grid_ = new QWidget;
    auto* grid = new QGridLayout(grid_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(kSpacing);
    for (int c = 0; c < 3; ++c) grid->addWidget(new QLabel(kColumnTitles[c]), 0, c + 1, Qt::AlignHCenter);
    size_t i = 0;
    for (int r = 0; r < 4; ++r) {
        grid->addWidget(new QLabel(kRowTitles[r]), r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            auto* cell = new KWPermissionCell(kGrid[static_cast<size_t>(r)][static_cast<size_t>(c)]);
            cell->setFixedSize(kCellWidth, kCellHeight);
            cells_[i++] = cell;
            grid->addWidget(cell, r + 1, c + 1);
            connect(cell, &QAbstractButton::clicked, this, [this, cell]() {
                // The cell must advance first, since buttonClicked reads the new state from it.
                cell->setState();
                buttonClicked(cell);
            });
        }
    }
    outer->addWidget(grid_);
    readOnly_ = new QCheckBox("Read Only");
    // Connected to clicked, which setChecked does not emit, so showCells can set the box without
    // reporting a user's change.
    connect(readOnly_, &QCheckBox::clicked, this, [this](bool on) { readOnlyClicked(on); });
    outer->addWidget(readOnly_);
    readOnly_->hide();
}

KWPermissionCell* KWPermissionMatrix::cellForBit(int bit) const {
    for (KWPermissionCell* c : cells_)
        if (c->bit() == bit) return c;
    return nullptr;
}

void KWPermissionMatrix::showCells() {
    for (KWPermissionCell* c : cells_) {
        // The unchanged mask is looked at first, and counts only while the switches have three
        // states.
        int state = (noChange_ & c->bit()) && threeState_ ? KWPermissionCell::Unchanged
                    : (matrixMode_ & c->bit())            ? KWPermissionCell::On
                                                          : KWPermissionCell::Off;
        c->setState(state, threeState_ ? 3 : 2);
    }
    // Ticked when nobody may write: 0444 ticks it, 0644 does not.
    readOnly_->setChecked((matrixMode_ & kWriteBits) == 0);
}

void KWPermissionMatrix::displayPerms(const KWFileRep& rep, bool recursive) {
    const int perms = rep.permissions() & kAllBits;
    readOnlyShown_ = rep.isLocal();
    grid_->setVisible(!readOnlyShown_);
    readOnly_->setVisible(readOnlyShown_);
    if (readOnlyShown_) {
        fileMode_ = matrixMode_ = currentState_ = perms;
        noChange_ = 0;
        threeState_ = false;
    } else if (rep.isMultiple() || (rep.isDirectory() && recursive)) {
        fileMode_ = perms;
        threeState_ = true;
        // Every bit starts undecided, so isDirty is false until a switch is clicked.
        noChange_ = kAllBits;
        matrixMode_ = 0;
        currentState_ = kAllBits;
    } else {
        fileMode_ = matrixMode_ = currentState_ = perms;
        noChange_ = 0;
        threeState_ = false;
    }
    showCells();
}

void KWPermissionMatrix::convertStates(int numStates) {
    if (numStates == 3) {
        // Expects two-state masks. Bits that agree with the file become unchanged and the edited
        // ones stay decided: file 0644 with switches at 0664 differ in 0020, so noChange_ is 07757
        // and matrixMode_ 0020.
        noChange_ = ~(fileMode_ ^ matrixMode_) & kAllBits;
        matrixMode_ &= ~noChange_;
        currentState_ = matrixMode_ | noChange_;
        threeState_ = true;
    } else {
        // Undecided bits take the file's value and decided ones keep the switch's: file 0644,
        // noChange_ 07757 and matrixMode_ 0020 give 0664 again.
        matrixMode_ = (fileMode_ & noChange_) | (matrixMode_ & ~noChange_ & kAllBits);
        currentState_ = matrixMode_;
        noChange_ = 0;
        threeState_ = false;
    }
    showCells();
    changed();
}

void KWPermissionMatrix::buttonClicked(KWPermissionCell* cell) {
    const int b = cell->bit();
    switch (cell->state()) {
    case KWPermissionCell::Off:
        matrixMode_ &= ~b;
        noChange_ &= ~b;
        currentState_ &= ~b;
        break;
    case KWPermissionCell::On:
        matrixMode_ |= b;
        currentState_ |= b;
        noChange_ &= ~b;
        break;
    default:
        // An unchanged bit leaves matrixMode_, so that a bit is not both switched on and left
        // alone.
        noChange_ |= b;
        matrixMode_ &= ~b;
        currentState_ |= b;
    }
    changed();
}

void KWPermissionMatrix::readOnlyClicked(bool on) {
    if (on) {
        matrixMode_ &= ~kWriteBits;
    } else {
        // The file's own write bits come back when it had some: 0664 ticked and unticked is 0664
        // again, while 0444 becomes 0644.
        int write = fileMode_ & kWriteBits;
        matrixMode_ |= write ? write : kOwnerWrite;
    }
    currentState_ = matrixMode_;
    readOnly_->setChecked(on);
    changed();
}

bool KWPermissionMatrix::isDirty() const {
    // With three states a single decided bit counts as an edit, whatever its value; with two,
    // switching a bit back to the file's value undoes the edit.
    if (threeState_) return noChange_ != kAllBits;
    return matrixMode_ != fileMode_;
}

void KWPermissionMatrix::setModes(int mode) {
    // The given mode also becomes the new base for isDirty, so the matrix is clean afterwards
    // although the listener is told.
    fileMode_ = matrixMode_ = currentState_ = mode & kAllBits;
    noChange_ = 0;
    threeState_ = false;
    showCells();
    changed();
}

void KWPermissionMatrix::changed() {
    if (onChange_) onChange_();
}
