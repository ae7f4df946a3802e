#include "ui/PXKeyPanel.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>

namespace kwui {

namespace {
PXCommandView::InspectorRequest gInspector;
}

void PXKeyPanel::setDefaultButton(QPushButton* button) {
    defaultButton_ = button;
    if (button) button->setDefault(true);
}

void PXKeyPanel::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() != QEvent::ActivationChange || !defaultButton_) return;
    defaultButton_->setIcon(isActiveWindow() ? style()->standardIcon(QStyle::SP_DialogOkButton) : QIcon());
}

void PXCommandView::setInspectorRequest(InspectorRequest request) { gInspector = std::move(request); }

bool PXCommandView::performKeyEquivalent(const QKeyEvent& event) {
    int screen = event.key() == Qt::Key_1 ? 0 : event.key() == Qt::Key_2 ? 1 : -1;
    if (screen < 0 || !gInspector) return false;
    return gInspector(screen);
}

}  // namespace kwui
