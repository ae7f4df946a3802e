/*
 * Shows an alert request as a modal dialog and returns which choice was made. Buttons, Escape and
 * closing the window all record their result in the dialog's answer field; run() reads that field
 * once the dialog's own event loop has ended, and ignores what exec() returns.
 */
#include "ui/KWAlertDialog.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kwui {

namespace {

class AlertWindow : public QDialog {
public:
    explicit AlertWindow(const kw::AlertRequest& r) {
        setWindowTitle(QString::fromStdString(r.title.empty() ? std::string("Kelpwire") : r.title));
        setModal(true);
        auto* outer = new QVBoxLayout(this);
        auto* top = new QHBoxLayout;
        auto* icon = new QLabel;
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
        icon->setAlignment(Qt::AlignTop);
        top->addWidget(icon);
        auto* text = new QLabel(QString::fromStdString(r.message));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setMinimumWidth(320);
        top->addWidget(text, 1);
        outer->addLayout(top);
        auto* buttons = new QHBoxLayout;
        if (!r.otherButton.empty()) buttons->addWidget(button(r.otherButton, kw::AlertOther));
        buttons->addStretch(1);
        if (!r.alternateButton.empty()) buttons->addWidget(button(r.alternateButton, kw::AlertAlternate));
        QPushButton* def = button(r.defaultButton.empty() ? std::string("OK") : r.defaultButton, kw::AlertDefault);
        def->setDefault(true);
        def->setFocus();
        buttons->addWidget(def);
        outer->addLayout(buttons);
        // Escape and closing the window depend on this: with an alternate button they give its
        // value, without one the default's.
        hasAlternate_ = !r.alternateButton.empty();
    }
    // Holds until a button, Escape or closing the window sets it.
    int answer = kw::AlertAlternate;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) {
            // Escape means the alternate choice; with a single button it just dismisses.
            answer = hasAlternate_ ? kw::AlertAlternate : kw::AlertDefault;
            accept();
            return;
        }
        // Other keys keep QDialog's handling, which includes Return pressing the default button.
        QDialog::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        answer = hasAlternate_ ? kw::AlertAlternate : kw::AlertDefault;
        QDialog::closeEvent(e);
    }

private:
    QPushButton* button(const std::string& title, int value) {
        auto* b = new QPushButton(QString::fromStdString(title));
        // An auto-default button becomes the default when it gets the focus, so Return would no
        // longer stand for the default choice.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, this, [this, value]() {
            // The value is stored before accept() ends the event loop. Every button accepts, so
            // only this value tells them apart.
            answer = value;
            accept();
        });
        return b;
    }
    bool hasAlternate_ = false;
};

}  // namespace

int KWAlertDialog::run(const kw::AlertRequest& request) {
    AlertWindow window(request);
    window.exec();
    return window.answer;
}

}  // namespace kwui
