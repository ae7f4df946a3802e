// The process panel's window: the running operations, the selected one's title or
// question, its progress, the abort button and the answer buttons.
#pragma once

#include "engine/KWProcessPanelPresenter.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QEventLoop;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
namespace kwui {
class PXAdjFontTextField;
}

class KWProcessPanel : public QWidget, public KWProcessPanelPresenter {
public:
    explicit KWProcessPanel(QWidget* parent = nullptr);
    ~KWProcessPanel() override;

    void show(const KWProcessPanelState& state) override;
    int runQuestion(const KWProcessPanelState& state, bool& repeatChecked) override;

    // For tests: whether a question waits for an answer, and pressing a button.
    bool questionPending() const { return questionLoop_ != nullptr; }
    void pressAnswer(int button);
    QPushButton* answerButton(int i) const { return buttons_[static_cast<size_t>(i)]; }
    QPushButton* killButton() const { return kill_; }
    QListWidget* list() const { return list_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* infoText() const { return info_; }
    QCheckBox* repeatBox() const { return repeat_; }
    kwui::PXAdjFontTextField* progressText() const { return progressText_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QListWidget* list_;
    QLabel* info_;
    std::array<QPushButton*, 4> buttons_{};
    QCheckBox* repeat_;
    QPushButton* kill_;
    QWidget* progressBox_;
    QProgressBar* bar_;
    kwui::PXAdjFontTextField* progressText_;
    QEventLoop* questionLoop_ = nullptr;
    int answer_ = 0;
    bool updatingList_ = false;
};
