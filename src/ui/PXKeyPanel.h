// Panels of the program: the default button wears the Return mark while the panel is key,
// and a key equivalent "1" or "2" asks for the inspector on the first or second screen.
#pragma once

#include <QDialog>

#include <functional>

class QKeyEvent;
class QPushButton;

namespace kwui {

class PXKeyPanel : public QDialog {
public:
    explicit PXKeyPanel(QWidget* parent = nullptr) : QDialog(parent) {}
    void setDefaultButton(QPushButton* button);

protected:
    void changeEvent(QEvent* e) override;

private:
    QPushButton* defaultButton_ = nullptr;
};

// Turns the digit key equivalents into inspector requests.
class PXCommandView {
public:
    // Asks for the inspector on a screen; answers whether it was shown.
    using InspectorRequest = std::function<bool(int screen)>;
    static void setInspectorRequest(InspectorRequest request);
    // Answers true when the key was handled.
    static bool performKeyEquivalent(const QKeyEvent& event);
};

}  // namespace kwui
