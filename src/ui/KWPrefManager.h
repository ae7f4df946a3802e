// What every preference panel shares: its Set button is enabled exactly while the panel
// differs from the stored settings, and closing it with unsaved edits asks whether to save.
// The controls are bound to the keys they edit, so that showing, comparing and storing
// follow one table.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// One control and the key it edits. A combo box's value is its item's data.
struct KWPrefBinding {
    enum Kind { Flag, Integer, Text };
    std::string key;
    Kind kind;
    QWidget* control;
};

namespace kwprefui {

// "YES"/"NO" for a check box, the text of a field, the selected item's data of a pop-up.
std::string controlValue(const KWPrefBinding& binding);
void showValue(const KWPrefBinding& binding, const std::string& value);
// A field's text, read from its beginning however long it is.
void showText(QLineEdit* field, const std::string& text);
// Flags by the flag rule, integers as integers, texts as they are.
bool sameValue(KWPrefBinding::Kind kind, const std::string& a, const std::string& b);
// Selects the item whose data is `value`; false when there is none.
bool selectData(QComboBox* popup, const std::string& value);
std::string selectedData(const QComboBox* popup);
// Grey and unchangeable, or editable on the field's usual background.
void setFieldEnabled(QLineEdit* field, bool enabled);

}  // namespace kwprefui

class KWPrefManager {
public:
    virtual ~KWPrefManager() = default;

    QPushButton* setPrefsButton() const { return setPrefsButton_; }
    // 0 no difference, 1 a difference; the global panel adds 2 (at the next start).
    virtual int isUpdated() { return 0; }
    virtual void dataChanged();
    virtual void setPreferences() { dataChanged(); }
    virtual void resetDefaults() { dataChanged(); }
    virtual void refreshPrefsPanel();
    // Unsaved edits ask "Save Changes" or "Discard Changes"; the window closes either way.
    void windowShouldClose();

protected:
    // The window the Set button is in.
    QWidget* prefsWindow() const;
    // The manager follows its controls: each change compares again.
    void watch(const std::vector<KWPrefBinding>& bindings);

    // While a refresh fills the controls, their changes are not the user's edits.
    struct Filling {
        explicit Filling(KWPrefManager& m) : manager(m), was(m.filling_) { m.filling_ = true; }
        ~Filling() { manager.filling_ = was; }
        KWPrefManager& manager;
        bool was;
    };
    bool filling() const { return filling_; }

    QPushButton* setPrefsButton_ = nullptr;

private:
    void controlChanged();
    bool filling_ = false;
};
