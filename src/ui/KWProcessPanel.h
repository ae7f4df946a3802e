// The process panel's window: the running operations, the selected one's title or
// question, its progress, the abort button and the answer buttons.
#pragma once

#include "engine/KWProcessPanelPresenter.h"

#include <QWidget>

#include <array>

class QCheckBox;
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
    bool answersLater() const override { return true; }

    // For tests: whether a question is on show.
    bool questionPending() const { return question_ != 0; }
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
    unsigned long long question_ = 0;  // the question on show
    bool updatingList_ = false;
};
