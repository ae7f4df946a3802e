// The inspector's permission switches: a 4 x 3 grid, one switch per permission bit, each
// off, on or (for recursive changes and selections) "leave unchanged"; on the local disks a
// single read-only switch instead.
#pragma once

#include "model/KWFileRep.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;

// One switch; its tag is the permission bit it stands for.
class KWPermissionCell : public QAbstractButton {
public:
    enum State { Off = 0, On = 1, Unchanged = 2 };

    KWPermissionCell(int bit, QWidget* parent = nullptr);
    int bit() const { return bit_; }
    int state() const { return bState_; }
    int numStates() const { return numStates_; }
    // A click: the next state, round.
    void setState();
    void setState(int state, int numStates);
    void setBState(int state);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int bit_;
    int bState_ = Off, numStates_ = 2;
};

class KWPermissionMatrix : public QWidget {
public:
    static constexpr int kAllBits = 07777;
    static constexpr int kWriteBits = 0222;
    // Rows read, write, execute and special; columns owner, group and others.
    static constexpr std::array<std::array<int, 3>, 4> kGrid{{
        {{0400, 040, 04}},
        {{0200, 020, 02}},
        {{0100, 010, 01}},
        {{04000, 02000, 01000}},
    }};

    explicit KWPermissionMatrix(QWidget* parent = nullptr);

    // Shows the permissions of `rep`: the read-only switch on the local disks, else the grid,
    // all "leave unchanged" for a selection or a directory changed recursively.
    void displayPerms(const KWFileRep& rep, bool recursive);
    // Two- or three-state switches, keeping what the user changed so far.
    void convertStates(int numStates);
    // A switch was clicked (its new state is shown).
    void buttonClicked(KWPermissionCell* cell);
    // The read-only switch was turned on or off.
    void readOnlyClicked(bool on);
    bool isDirty() const;
    void setModes(int mode);
    void clearPerms() { setModes(0); }

    int fileMode() const { return fileMode_; }
    int matrixMode() const { return matrixMode_; }
    int noChange() const { return noChange_; }
    void setNoChange(int mask) { noChange_ = mask; }
    int currentState() const { return currentState_; }
    bool isThreeState() const { return threeState_; }
    bool showsReadOnlySwitch() const { return readOnlyShown_; }
    KWPermissionCell* cellForBit(int bit) const;
    QCheckBox* readOnlySwitch() const { return readOnly_; }
    // Told whenever the user changed something.
    void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

private:
    void showCells();
    void changed();

    std::array<KWPermissionCell*, 12> cells_{};
    QWidget* grid_ = nullptr;
    QCheckBox* readOnly_ = nullptr;
    int fileMode_ = 0, matrixMode_ = 0, noChange_ = 0, currentState_ = 0;
    bool threeState_ = false, readOnlyShown_ = false;
    std::function<void()> onChange_;
};
