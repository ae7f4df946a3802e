/*
 * Builds a dialog with one line for a path and two buttons. Both buttons end it through done(), so
 * its result tells a set path from a cancelled one, and path() hands the text back as typed,
 * without looking for a program there.
 */
#include "ui/KWSSHClientPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

KWSSHClientPanel::KWSSHClientPanel(QWidget* parent) : QDialog(parent), sshClientPath_(new QLineEdit) {
    setWindowTitle("SSH Client");
    auto* outer = new QVBoxLayout(this);
    auto* text = new QLabel("Kelpwire cannot find an ssh client. Enter the path of the ssh program:");
    text->setWordWrap(true);
    outer->addWidget(text);
    sshClientPath_->setPlaceholderText("/usr/bin/ssh");
    sshClientPath_->setMinimumWidth(320);
    outer->addWidget(sshClientPath_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel");
    auto* set = new QPushButton("Set");
    // Buttons in a dialog are auto-default, so a focused Cancel would otherwise take the Return
    // key.
    cancel->setAutoDefault(false);
    set->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(set);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this]() { cancelSSHClientPath(); });
    connect(set, &QPushButton::clicked, this, [this]() { setSSHClientPath(); });
}

std::string KWSSHClientPanel::path() const { return sshClientPath_->text().toStdString(); }
