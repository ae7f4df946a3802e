/*
 * Shows files as two strips of icons, each backed by a vector of files called reps_. In the path
 * slider the index is the column and a null entry is an empty column; it paints itself from that
 * vector, so changes end in update(). In the shelf the index is the list row, so items and files
 * must be added together, which addItemFor does. A click on the shelf looks up the file by row and
 * passes it to the opener.
 */
#include "ui/KWIconStrips.h"

#include "model/KWFileSystemRep.h"
#include "ui/KWIcons.h"

#include <QPainter>

KWPathSlider::KWPathSlider(int cellWidth, int iconSize, QWidget* parent)
    : QWidget(parent), cellWidth_(cellWidth), iconSize_(iconSize) {
    // Leaves 26 below the name's top edge, which paintEvent puts at iconSize + 8.
    setFixedHeight(iconSize + 34);
}

void KWPathSlider::makeColumnFor(int i) {
    // Grows only; existing columns keep their files and new ones start empty.
    if (static_cast<int>(reps_.size()) <= i) reps_.resize(static_cast<size_t>(i) + 1);
    update();
}

void KWPathSlider::loadPath(const std::vector<KWFileRepPtr>& path) {
    // A shorter path empties the columns beyond it but keeps their number: a path of 2 in 4
    // columns leaves the last two null. A longer one replaces the whole vector.
    for (size_t i = 0; i < reps_.size(); ++i) reps_[i] = i < path.size() ? path[i] : nullptr;
    if (path.size() > reps_.size()) reps_.assign(path.begin(), path.end());
    update();
}

void KWPathSlider::loadRep(const KWFileRepPtr& rep, int c) {
    if (c < 0) return;
    // The column must exist before it is written; makeColumnCurrent then empties those to its
    // right.
    makeColumnFor(c);
    reps_[static_cast<size_t>(c)] = rep;
    makeColumnCurrent(c);
}

void KWPathSlider::makeColumnCurrent(int c) {
    // A c of -1 or less starts at 0 and empties every column.
    for (size_t i = static_cast<size_t>(std::max(c + 1, 0)); i < reps_.size(); ++i) reps_[i].reset();
    update();
}

KWFileRepPtr KWPathSlider::repAt(int c) const {
    return c >= 0 && c < static_cast<int>(reps_.size()) ? reps_[static_cast<size_t>(c)] : nullptr;
}

bool KWPathSlider::usesRep(const KWFileRep* rep) const {
    for (const auto& r : reps_)
        if (r.get() == rep) return true;
    return false;
}

void KWPathSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    QFontMetrics fm(font());
    for (size_t i = 0; i < reps_.size(); ++i) {
        const KWFileRepPtr& rep = reps_[i];
        if (!rep) continue;
        int x = static_cast<int>(i) * cellWidth_;
        QIcon icon = kwui::iconNamed(rep->fileIcon());
        // Centred in its column: with cells 100 wide and icons of 48, column 2 starts at 200 and
        // its icon at 226.
        icon.paint(&p, QRect(x + (cellWidth_ - iconSize_) / 2, 4, iconSize_, iconSize_));
        QString text = fm.elidedText(QString::fromStdString(rep->displayName()), Qt::ElideMiddle, cellWidth_ - 8);
        p.drawText(QRect(x + 4, iconSize_ + 8, cellWidth_ - 8, fm.height() + 4), Qt::AlignHCenter | Qt::AlignTop, text);
    }
}

KWShelfMatrix::KWShelfMatrix(int cellWidth, int iconSize, QWidget* parent) : QListWidget(parent), iconSize_(iconSize) {
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setMovement(QListView::Static);
    setIconSize(QSize(iconSize, iconSize));
    setGridSize(QSize(cellWidth, iconSize + 28));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        int row = this->row(item);
        // The bounds check also covers row -1, which QListWidget returns for an item it does not
        // hold.
        if (open_ && row >= 0 && row < static_cast<int>(reps_.size())) open_(reps_[static_cast<size_t>(row)]);
    });
    setRows(1);
}

void KWShelfMatrix::setRows(int rows) {
    rows_ = std::max(rows, 1);
    // Each row is as high as the grid's cells: two rows of 48 icons need 76 * 2 + 4 = 156.
    setFixedHeight((iconSize_ + 28) * rows_ + 4);
}

// At least one column, even before the view has a width; the inner guard avoids dividing by zero.
int KWShelfMatrix::maxCols() const { return std::max(1, viewport()->width() / std::max(1, gridSize().width())); }

void KWShelfMatrix::addItemFor(const KWFileRepPtr& rep) {
    auto* item = new QListWidgetItem(kwui::iconNamed(rep->fileIcon()), QString::fromStdString(rep->displayName()));
    item->setToolTip(QString::fromStdString(rep->displayPath()));
    addItem(item);
    // Keeps the vector in step with the list rows. Callers have already refused null, so stateDict
    // can use each entry unchecked.
    reps_.push_back(rep);
}

void KWShelfMatrix::loadHomeCell(const KWFileRepPtr& home) {
    if (!home) return;
    for (const auto& r : reps_)
        if (r == home) return;
    addItemFor(home);
}

void KWShelfMatrix::dropRepInAvailableCell(const KWFileRepPtr& rep) {
    if (!rep) return;
    // The same file object is not added twice; its place in the shelf stays as it was.
    for (const auto& r : reps_)
        if (r == rep) return;
    addItemFor(rep);
}

kw::PLArray KWShelfMatrix::stateDict() const {
    kw::PLArray out;
    for (const auto& r : reps_) out.push_back(r->stateDict());
    return out;
}

void KWShelfMatrix::loadFromDict(const kw::PLArray& state, KWFileSystemRep& fs) {
    // Adds to what the shelf already holds, skipping entries that are not dictionaries or that the
    // file system cannot turn into a file.
    for (const kw::PLValue& v : state)
        if (v.isDict())
            if (KWFileRepPtr rep = fs.repFromDict(v.dict())) dropRepInAvailableCell(rep);
}

void KWShelfMatrix::copyCellsFrom(const KWShelfMatrix& other) {
    // Files are shared, not duplicated, and those already here are skipped.
    for (const auto& r : other.reps()) dropRepInAvailableCell(r);
}
