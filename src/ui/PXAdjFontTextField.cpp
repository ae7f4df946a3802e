#include "ui/PXAdjFontTextField.h"

#include <QFontMetrics>

namespace kwui {

PXAdjFontTextField::PXAdjFontTextField(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    family_ = font().family();
}

void PXAdjFontTextField::fontString(const QString& family) { family_ = family; }

void PXAdjFontTextField::setAttributes(int minSize, int maxSize, Qt::Alignment align, int lines) {
    minSize_ = std::clamp(minSize, 0, 11);
    maxSize_ = std::clamp(maxSize, minSize_, 11);
    lines_ = std::max(lines, 1);
    curSize_ = 0;
    setAlignment(align | Qt::AlignVCenter);
}

bool PXAdjFontTextField::fitsAt(int sizeIndex) const {
    QFont f(family_);
    f.setPointSize(kSizes[sizeIndex]);
    QFontMetrics fm(f);
    int w = std::max(1, width() - 2 * margin());
    QRect r = fm.boundingRect(QRect(0, 0, w, 100000), Qt::TextWordWrap | Qt::AlignLeft, text());
    // A word wider than the field does not wrap but runs over its edge: that fits no better
    // than a line too many.
    if (r.width() > w) return false;
    int lines = fm.lineSpacing() > 0 ? r.height() / fm.lineSpacing() : 1;
    return lines <= lines_;
}

void PXAdjFontTextField::setStringValue(const QString& text) {
    setText(text);
    // Every new text starts at the largest size and steps down until it fits.
    curSize_ = maxSize_;
    while (curSize_ > minSize_ && !fitsAt(curSize_)) --curSize_;
    QFont f(family_);
    f.setPointSize(kSizes[curSize_]);
    setFont(f);
}

void PXAdjFontTextField::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    if (adjusting_) return;
    adjusting_ = true;  // a new font may resize the field again
    setStringValue(text());
    adjusting_ = false;
}

}  // namespace kwui
