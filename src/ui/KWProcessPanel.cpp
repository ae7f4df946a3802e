/*
 * Draws snapshots of the running operations and passes the user's clicks to the shared
 * KWProcessPanelManager. show() brings list, question, buttons and progress into line with the
 * state it is given, so the panel decides nothing about the operations itself. Between calls it
 * remembers question_, to notice when another question comes up, and updatingList_, to tell its
 * own changes of the list from the user's.
 */
#include "ui/KWProcessPanel.h"

#include "engine/KWProcessPanelManager.h"
#include "ui/PXAdjFontTextField.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The abort button's four pictures: a stop sign that the animation fills step by step.
QIcon killImage(int step) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor red(200, 40, 40);
    p.setPen(QPen(red, 2));
    // Step 1 is a white disc with a red cross. Above it the fill darkens towards full red: step 2
    // gives lighter(180), step 3 lighter(140) and step 4 lighter(100), which is the red itself.
    p.setBrush(step > 1 ? red.lighter(100 + 40 * (4 - step)) : Qt::white);
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.setPen(QPen(step > 1 ? Qt::white : red, 2.5));
    p.drawLine(QPointF(8, 8), QPointF(16, 16));
    p.drawLine(QPointF(16, 8), QPointF(8, 16));
    return QIcon(pm);
}

}  // namespace

KWProcessPanel::KWProcessPanel(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("Processes");
    resize(460, 300);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget;
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list_, 1);
    info_ = new QLabel;
    info_->setWordWrap(true);
    info_->setMinimumHeight(36);
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(info_);

    progressBox_ = new QWidget;
    auto* progress = new QVBoxLayout(progressBox_);
    progress->setContentsMargins(0, 0, 0, 0);
    bar_ = new QProgressBar;
    bar_->setRange(0, 100);
    progress->addWidget(bar_);
    progressText_ = new kwui::PXAdjFontTextField;
    progressText_->setAttributes(0, 4, Qt::AlignLeft, 1);
    progressText_->setMinimumHeight(20);
    progress->addWidget(progressText_);
    layout->addWidget(progressBox_);

    auto* row = new QHBoxLayout;
    repeat_ = new QCheckBox("Apply to all");
    row->addWidget(repeat_);
    row->addStretch(1);
    // The manager counts the answers from 1, the array from 0. The box is read at the click, so
    // its latest tick goes with the answer.
    for (int i = 0; i < 4; ++i) {
        buttons_[static_cast<size_t>(i)] = new QPushButton;
        row->addWidget(buttons_[static_cast<size_t>(i)]);
        connect(buttons_[static_cast<size_t>(i)], &QPushButton::clicked, this,
                [this, i]() { KWProcessPanelManager::shared().buttonClicked(i + 1, repeat_->isChecked()); });
    }
    kill_ = new QPushButton(killImage(1), "Abort");
    row->addWidget(kill_);
    layout->addLayout(row);

    connect(kill_, &QPushButton::clicked, this, []() { KWProcessPanelManager::shared().killProcess(); });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int r) {
        // Rebuilding the list moves the current row as well; without the flag that would reach the
        // manager as a selection by the user.
        if (!updatingList_) KWProcessPanelManager::shared().selectRow(r);
    });
    // A default state gives the widgets a defined look before the manager sends its first one.
    show(KWProcessPanelState{});
}

KWProcessPanel::~KWProcessPanel() = default;

void KWProcessPanel::show(const KWProcessPanelState& s) {
    updatingList_ = true;
    // The list is rebuilt only when the number of rows changes. Otherwise texts are replaced in
    // place, which keeps the items and the scroll position through frequent progress updates.
    if (list_->count() != static_cast<int>(s.rows.size())) {
        list_->clear();
        for (const auto& r : s.rows) list_->addItem(QString::fromUtf8(r.c_str()));
    } else {
        for (int i = 0; i < list_->count(); ++i) {
            QString t = QString::fromUtf8(s.rows[static_cast<size_t>(i)].c_str());
            if (list_->item(i)->text() != t) list_->item(i)->setText(t);
        }
    }
    // Rows whose question waits carry a mark: selecting one shows its question.
    const QIcon asking = style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    for (int i = 0; i < list_->count(); ++i) {
        // The asking flags may be fewer than the rows; a row without one counts as not asking.
        bool asks = static_cast<size_t>(i) < s.asking.size() && s.asking[static_cast<size_t>(i)];
        list_->item(i)->setIcon(asks ? asking : QIcon());
    }
    if (list_->currentRow() != s.selected) list_->setCurrentRow(s.selected);
    updatingList_ = false;

    // A question that comes up brings the panel forward, with its own box unticked.
    if (s.question != question_) {
        repeat_->setChecked(false);
        if (s.question != 0) {
            // Qualified because show(const KWProcessPanelState&) hides the base class's show().
            QWidget::show();
            raise();
            activateWindow();
        }
        question_ = s.question;
    }

    info_->setText(QString::fromUtf8(s.infoText.c_str()));
    QPushButton* first = nullptr;
    for (size_t i = 0; i < 4; ++i) {
        bool shown = !s.buttons[i].empty();
        buttons_[i]->setVisible(shown);
        if (shown) {
            buttons_[i]->setText(QString::fromUtf8(s.buttons[i].c_str()));
            if (!first) first = buttons_[i];
        }
    }
    repeat_->setVisible(s.repeatShown);
    // A hidden box must not stay ticked, because the answer buttons and closeEvent pass its state
    // on.
    if (!s.repeatShown) repeat_->setChecked(false);
    kill_->setVisible(s.killShown);
    kill_->setIcon(killImage(s.killImage));
    progressBox_->setVisible(s.progressShown);
    if (s.progressShown) {
        // A range of 0 to 0 makes Qt draw a busy bar. Other values are held within 0 to 100: -1
        // shows as 0 and 130 as 100.
        if (s.percent == -2) {
            bar_->setRange(0, 0);  // busy: the share done is not known
        } else {
            // Restores the range after a busy phase; a value set in the range 0 to 0 would not
            // show.
            bar_->setRange(0, 100);
            bar_->setValue(s.percent > 0 ? std::min(s.percent, 100) : 0);
        }
        progressText_->setStringValue(QString::fromUtf8(s.progressLine.c_str()));
    }
    // The keyboard goes to the first visible answer, or to the abort button when there is none to
    // give.
    if (first)
        first->setFocus();
    else if (s.killShown)
        kill_->setFocus();
}

void KWProcessPanel::closeEvent(QCloseEvent* e) {
    // Closing the panel answers what it asks with the choices that change nothing.
    KWProcessPanelManager::shared().windowShouldClose(repeat_->isChecked());
    QWidget::closeEvent(e);
}
