// A label that shrinks its font, step by step down a table of sizes, until its text fits
// the lines it may use.
#pragma once

#include <QLabel>

namespace kwui {

class PXAdjFontTextField : public QLabel {
public:
    static constexpr int kSizes[12] = {8, 9, 10, 11, 12, 14, 16, 18, 24, 36, 48, 64};

    explicit PXAdjFontTextField(QWidget* parent = nullptr);
    void fontString(const QString& family);
    void setAttributes(int minSize, int maxSize, Qt::Alignment align, int lines);
    void setStringValue(const QString& text);
    // The point size the text is shown at now.
    int currentPointSize() const { return kSizes[curSize_]; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    bool fitsAt(int sizeIndex) const;
    QString family_;
    int minSize_ = 0, maxSize_ = 4, curSize_ = 0, lines_ = 1;
    bool adjusting_ = false;
};

}  // namespace kwui
