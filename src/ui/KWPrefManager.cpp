/*
 * Moves preference values between controls and their text form, choosing the conversion by the
 * control's widget class, and keeps the Set button in step with them. watch connects the controls
 * to controlChanged, which calls dataChanged unless a Filling object is alive; dataChanged then
 * asks the virtual isUpdated whether the button is to be enabled. Derived managers supply the
 * comparison and the storing.
 */
#include "ui/KWPrefManager.h"

#include "platform/Alert.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

namespace kwprefui {

std::string controlValue(const KWPrefBinding& binding) {
    if (auto* box = qobject_cast<QCheckBox*>(binding.control)) return box->isChecked() ? "YES" : "NO";
    if (auto* field = qobject_cast<QLineEdit*>(binding.control)) return field->text().toStdString();
    if (auto* popup = qobject_cast<QComboBox*>(binding.control)) return selectedData(popup);
    return {};
}

void showValue(const KWPrefBinding& binding, const std::string& value) {
    if (auto* box = qobject_cast<QCheckBox*>(binding.control)) box->setChecked(kw::flagValue(value));
    if (auto* field = qobject_cast<QLineEdit*>(binding.control)) showText(field, value);
    if (auto* popup = qobject_cast<QComboBox*>(binding.control)) selectData(popup, value);
}

void showText(QLineEdit* field, const std::string& text) {
    field->setText(QString::fromStdString(text));
    // setText leaves the cursor at the end, which would scroll a long text to its tail.
    field->setCursorPosition(0);
}

bool sameValue(KWPrefBinding::Kind kind, const std::string& a, const std::string& b) {
    switch (kind) {
    // Values are compared by meaning, so another spelling of the same setting is not an edit: as
    // integers "05" and "5" are equal.
    case KWPrefBinding::Flag: return kw::flagValue(a) == kw::flagValue(b);
    case KWPrefBinding::Integer: return kw::integerValue(a) == kw::integerValue(b);
    case KWPrefBinding::Text: return a == b;
    }
    return a == b;
}

bool selectData(QComboBox* popup, const std::string& value) {
    // The exact text is tried first; "05" finds no item with that data and is looked up again as
    // "5".
    int index = popup->findData(QString::fromStdString(value));
    // Numbers are stored as texts of either form ("05" is 5).
    if (index < 0 && !value.empty() && value.find_first_not_of("0123456789 ") == std::string::npos)
        index = popup->findData(QString::number(kw::integerValue(value)));
    // Without a match the pop-up stays on the item it had.
    if (index < 0) return false;
    popup->setCurrentIndex(index);
    return true;
}

std::string selectedData(const QComboBox* popup) { return popup->currentData().toString().toStdString(); }

void setFieldEnabled(QLineEdit* field, bool enabled) {
    field->setEnabled(enabled);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, enabled ? Qt::white : QColor(Qt::lightGray));
    field->setPalette(palette);
}

}  // namespace kwprefui

QWidget* KWPrefManager::prefsWindow() const { return setPrefsButton_ ? setPrefsButton_->window() : nullptr; }

void KWPrefManager::dataChanged() {
    // Any nonzero result enables the button, so the global panel's added 2 does too.
    if (setPrefsButton_) setPrefsButton_->setEnabled(isUpdated() != 0);
}

void KWPrefManager::refreshPrefsPanel() {
    dataChanged();
    if (QWidget* w = prefsWindow()) w->update();
}

void KWPrefManager::windowShouldClose() {
    if (!isUpdated()) return;
    // Only the default answer stores the edits; any other leaves the settings as they were.
    if (kw::runAlert("Alert", "Connection Preferences Have Been Edited", "Save Changes", "Discard Changes") ==
        kw::AlertDefault)
        setPreferences();
}

void KWPrefManager::controlChanged() {
    if (!filling_) dataChanged();
}

// The control is also the context of its connection, which therefore ends with the control. The
// lambdas hold the bare manager pointer, so the manager must live as long as the controls can
// still signal.
void KWPrefManager::watch(const std::vector<KWPrefBinding>& bindings) {
    for (const KWPrefBinding& b : bindings) {
        if (auto* box = qobject_cast<QCheckBox*>(b.control))
            QObject::connect(box, &QCheckBox::toggled, box, [this]() { controlChanged(); });
        if (auto* field = qobject_cast<QLineEdit*>(b.control))
            QObject::connect(field, &QLineEdit::textChanged, field, [this]() { controlChanged(); });
        if (auto* popup = qobject_cast<QComboBox*>(b.control))
            QObject::connect(popup, &QComboBox::currentIndexChanged, popup, [this]() { controlChanged(); });
    }
}
