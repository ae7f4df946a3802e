// Driving the login panel as a user would: the protocol chosen with the keyboard, names
// typed into the fields, switches toggled and the Log In button clicked.
#pragma once

#include "ui/KWLoginPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace kwuitest {

// A new connection: the panel emptied, shown and active.
inline void showForNewConnection(KWLoginPanel& panel) {
    panel.newDocument();
    ASSERT_TRUE(panel.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, 2000));
}

// An item of a popup chosen with the arrow keys.
inline void choose(QComboBox* popup, const std::string& item) {
    int target = popup->findText(QString::fromStdString(item));
    ASSERT_GE(target, 0) << item;
    for (int i = 0; i < popup->count() && popup->currentIndex() != target; ++i)
        QTest::keyClick(popup, popup->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(popup->currentIndex(), target);
}

inline void chooseProtocol(KWLoginPanel& panel, const std::string& name) { choose(panel.protocolPopup(), name); }

// Replaces the field's text by typing, the focus in it first.
inline void type(QLineEdit* field, const std::string& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromStdString(text));
}

// Types and leaves the field with Tab, which ends its editing.
inline void typeAndTab(QLineEdit* field, const std::string& text) {
    type(field, text);
    QTest::keyClick(field, Qt::Key_Tab);
}

inline void toggle(QCheckBox* box, bool on) {
    if (box->isChecked() != on) QTest::keyClick(box, Qt::Key_Space);
    ASSERT_EQ(box->isChecked(), on);
}

inline void fill(KWLoginPanel& panel, const std::string& protocol, const std::string& host, const std::string& user,
                 const std::string& password) {
    chooseProtocol(panel, protocol);
    typeAndTab(panel.remoteHostText(), host);
    typeAndTab(panel.remoteUserText(), user);
    type(panel.currentPasswordText(), password);
}

inline void clickLogIn(KWLoginPanel& panel) {
    ASSERT_TRUE(panel.loginButton()->isEnabled());
    QTest::mouseClick(panel.loginButton(), Qt::LeftButton);
}

}  // namespace kwuitest
