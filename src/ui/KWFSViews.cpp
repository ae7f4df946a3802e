/*
 * Sets up a scroll area that moves sideways only: each resize fits the content's height to the
 * viewport, while its width stays its own and may run past the edge.
 */
#include "ui/KWFSViews.h"

#include <QResizeEvent>
#include <QScrollBar>

KWFSScrollView::KWFSScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::StyledPanel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
}

void KWFSScrollView::reflectScroll() { horizontalScrollBar()->setValue(horizontalScrollBar()->value()); }

void KWFSScrollView::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    if (QWidget* w = widget()) w->setFixedHeight(viewport()->height());  // sideways scrolling only
}
