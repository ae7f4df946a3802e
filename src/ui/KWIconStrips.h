// The two icon views of a viewer window, in their plain form: the path slider (the icon of
// each path element above its column) and the shelf (favourite items). Dragging from them
// and dropping on them come later; the viewer already talks to them through these hooks.
#pragma once

#include "model/KWFileRep.h"
#include "platform/PropertyList.h"

#include <QListWidget>
#include <QWidget>

#include <functional>
#include <vector>

class KWFileSystemRep;

class KWPathSlider : public QWidget {
public:
    KWPathSlider(int cellWidth, int iconSize, QWidget* parent = nullptr);

    void makeColumnFor(int i);
    void loadPath(const std::vector<KWFileRepPtr>& path);
    void loadRep(const KWFileRepPtr& rep, int c);
    // Columns right of c are emptied.
    void makeColumnCurrent(int c);
    KWFileRepPtr repAt(int c) const;
    bool usesRep(const KWFileRep* rep) const;
    const std::vector<KWFileRepPtr>& reps() const { return reps_; }
    // Lets the user type a new item's name (the name editing comes with the icon views).
    void selectCurrentText() {}
    int cellWidth() const { return cellWidth_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int cellWidth_, iconSize_;
    std::vector<KWFileRepPtr> reps_;
};

class KWShelfMatrix : public QListWidget {
public:
    KWShelfMatrix(int cellWidth, int iconSize, QWidget* parent = nullptr);

    void setRows(int rows);
    int rows() const { return rows_; }
    int maxCols() const;
    void setOpener(std::function<void(const KWFileRepPtr&)> open) { open_ = std::move(open); }
    void loadHomeCell(const KWFileRepPtr& home);
    void dropRepInAvailableCell(const KWFileRepPtr& rep);
    const std::vector<KWFileRepPtr>& reps() const { return reps_; }
    kw::PLArray stateDict() const;
    void loadFromDict(const kw::PLArray& state, KWFileSystemRep& fs);
    void copyCellsFrom(const KWShelfMatrix& other);

private:
    void addItemFor(const KWFileRepPtr& rep);
    int rows_ = 1, iconSize_;
    std::vector<KWFileRepPtr> reps_;
    std::function<void(const KWFileRepPtr&)> open_;
};
