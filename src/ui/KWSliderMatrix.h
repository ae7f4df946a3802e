// The path slider: one icon above each browser column, the directory that column lists,
// with the current one selected. A click makes a column current, a click on the selected
// icon's name renames the file in place, a double click opens it; its scroller moves the
// browser by whole columns.
#pragma once

#include "ui/KWIconCell.h"
#include "ui/KWIconMatrix.h"

#include <QObject>

#include <vector>

class QLineEdit;
class QScrollBar;

class KWSliderCell : public KWIconCell {
public:
    using KWIconCell::KWIconCell;
    void loadDir() override;
    void draw(QPainter& p) const override;
    bool useArrow() const { return useArrow_; }
    void setUseArrow(bool u) { useArrow_ = u; }

private:
    bool useArrow_ = false;
};

class KWSliderMatrix : public KWIconMatrix {
public:
    explicit KWSliderMatrix(int cellWidth, QWidget* parent = nullptr);
    ~KWSliderMatrix() override;

    void makeColumnFor(int i);
    // Fills the cells from the left with the path (an element that could not be read ends
    // it); answers the column of the last one, now current.
    int loadPath(const std::vector<KWFileRepPtr>& path);
    void loadRep(const KWFileRepPtr& rep, int c);
    // Column c becomes current; the cells right of it are emptied.
    void makeColumnCurrent(int c);
    int currentColumn() const { return currentCell_; }
    KWFileRepPtr repAt(int c) const;
    bool usesRep(const KWFileRep* rep) const;
    // The cells' files from the left up to the first empty cell.
    std::vector<KWFileRepPtr> reps() const;
    int cellWidth() const { return cellSize().width(); }

    // ---- Renaming in place
    // Puts a field over the selected cell's name, the whole name selected.
    void selectCurrentText();
    void startEditing(KWIconCell* cell);
    // The field's text becomes the file's name (when it changed and the host takes it).
    void textDidEndEditing();
    void cancelEditing();
    bool isEditing() const { return editor_ != nullptr; }
    QLineEdit* editor() const { return editor_; }

protected:
    std::unique_ptr<KWIconCell> makeCell(int tag) override;
    bool mayDragFrom(KWIconCell* cell, QMouseEvent* e) override;
    void handleSingleClick(KWIconCell* cell, Qt::KeyboardModifiers mods) override;
    void draggedImageEnded(int tag, Qt::DropAction action) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void endEditing();
    void fitEditor();
    // A click left of the current column makes that column current.
    void columnClicked(int tag);

    int currentCell_ = -1;
    QLineEdit* editor_ = nullptr;
    int editingTag_ = -1;
};

// Scrolling the columns: the scroller moves freely while the user drags it and settles on
// a whole column a moment after the last move.
class KWSliderScrollView : public QObject {
public:
    // The settling comes this much after the last move.
    static constexpr double kSettleDelay = 0.1;

    KWSliderScrollView(QScrollBar* scroller, KWDisplayManager* dm, int columnWidth);
    ~KWSliderScrollView() override;
    // The first visible column for a left edge at x, with columns w apart: the nearest.
    static int firstColumnFor(int x, int w);
    void scrollAction();
    void didScroll();
    bool isScrolling() const { return isScrolling_; }

private:
    QScrollBar* scroller_;
    KWDisplayManager* displayManager_;
    int columnWidth_;
    bool isScrolling_ = false;
};
