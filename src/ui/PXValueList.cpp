#include "ui/PXValueList.h"

#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace kwui {

namespace {

// Draws the row as usual and, for rows that lead further, an arrow at the right.
class ArrowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        bool leaf = index.data(PXValueListModel::LeafRole).toBool();
        if (!leaf) {
            // Room for the arrow at the right; the whole row is still highlighted.
            QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &o, widget);
            o.text = o.fontMetrics.elidedText(o.text, Qt::ElideMiddle, std::max(0, text.width() - 16));
        }
        style->drawControl(QStyle::CE_ItemViewItem, &o, p, widget);
        if (leaf) return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        bool selected = option.state & QStyle::State_Selected;
        p->setPen(Qt::NoPen);
        p->setBrush(selected ? option.palette.highlightedText() : option.palette.text());
        QRect r = option.rect;
        int cx = r.right() - 7, cy = r.center().y();
        QPolygon arrow;
        arrow << QPoint(cx - 3, cy - 4) << QPoint(cx + 2, cy) << QPoint(cx - 3, cy + 4);
        p->drawPolygon(arrow);
        p->restore();
    }
};

}  // namespace

int PXValueListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return titles_ ? providedRows_ : static_cast<int>(cells_.size());
}

QVariant PXValueListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        const std::string title = titles_ ? titles_(row) : cells_[static_cast<size_t>(row)].title;
        return QString::fromUtf8(title.data(), static_cast<int>(title.size()));
    }
    case Qt::DecorationRole: return icons_ ? QVariant(icons_(row)) : QVariant();
    case LeafRole: return titles_ ? leaves_(row) : cells_[static_cast<size_t>(row)].isLeaf;
    default: return {};
    }
}

Qt::ItemFlags PXValueListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled : Qt::ItemIsDropEnabled;
}

void PXValueListModel::setCells(std::vector<PXValueListCell> cells) {
    beginResetModel();
    cells_ = std::move(cells);
    providedRows_ = 0;
    titles_ = nullptr;
    leaves_ = nullptr;
    endResetModel();
}

void PXValueListModel::setRows(int count, TitleProvider titles, LeafProvider leaves) {
    beginResetModel();
    cells_.clear();
    providedRows_ = count;
    titles_ = std::move(titles);
    leaves_ = std::move(leaves);
    endResetModel();
}

void PXValueListModel::refreshRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    QModelIndex i = index(row);
    emit dataChanged(i, i);
}

PXValueListMatrix::PXValueListMatrix(QWidget* parent) : QListView(parent) {
    setModel(&model_);
    setItemDelegate(new ArrowDelegate(this));
    setUniformItemSizes(true);  // rows of one height: a long list costs nothing to lay out
    setSelectionMode(QAbstractItemView::MultiSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideMiddle);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

int PXValueListMatrix::cellHeight() const {
    int h = sizeHintForRow(0);
    return h > 0 ? h : fontMetrics().height() + 6;
}

void PXValueListMatrix::selectCellAtRow(int row, bool extend) {
    if (row < 0 || row >= model_.rowCount()) return;
    QModelIndex i = model_.index(row);
    selectionModel()->select(i, extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
}

std::vector<int> PXValueListMatrix::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace kwui
