// A one-column list of cells in a scroll view: the toolkit piece the browser columns and
// the process panel's list are made of. A model/view list, so that a column of a hundred
// thousand entries draws only the rows on screen.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QListView>

#include <functional>
#include <string>
#include <vector>

namespace kwui {

// One row: its text, an optional icon and whether it leads further (drawn with an arrow).
struct PXValueListCell {
    std::string title;
    int tag = -1;
    bool isLeaf = true;
};

// The rows of a list, with the icon of each row asked for only when the row is drawn. The
// rows are cells the model keeps, or rows whose owner keeps their texts (a column of a
// million entries holds each name once, in its entry).
class PXValueListModel : public QAbstractListModel {
public:
    using IconProvider = std::function<QIcon(int row)>;
    using TitleProvider = std::function<std::string(int row)>;
    using LeafProvider = std::function<bool(int row)>;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setCells(std::vector<PXValueListCell> cells);
    const std::vector<PXValueListCell>& cells() const { return cells_; }
    void setIconProvider(IconProvider provider) { icons_ = std::move(provider); }
    // Rows told by the providers, asked for each row as it is drawn; no cells are kept.
    void setRows(int count, TitleProvider titles, LeafProvider leaves);
    // Redraws one row (its icon or title changed).
    void refreshRow(int row);

    static constexpr int LeafRole = Qt::UserRole + 1;

private:
    std::vector<PXValueListCell> cells_;
    int providedRows_ = 0;
    TitleProvider titles_;
    LeafProvider leaves_;
    IconProvider icons_;
};

class PXValueListMatrix : public QListView {
public:
    explicit PXValueListMatrix(QWidget* parent = nullptr);
    PXValueListModel& model() { return model_; }
    // The height of one row in the list's font.
    int cellHeight() const;
    void selectCellAtRow(int row, bool extend = false);
    std::vector<int> selectedRows() const;

protected:
    PXValueListModel model_;
};

}  // namespace kwui
