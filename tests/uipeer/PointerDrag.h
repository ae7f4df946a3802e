// A drag with the window system's own pointer, for runs under a virtual X display: xdotool
// presses the button over one widget, moves the pointer onto another and lets go, and the
// toolkit's drag and drop runs as it does for a user.
#pragma once

#include <QPoint>

#include <string>

class QWidget;

namespace kwuitest {

// Whether drags are to be made with the real pointer in this run (KW_POINTER_DRAG=1).
bool pointerDragWanted();

// Drags from `at` in `source` to `to` in `target` (each in its widget's own coordinates);
// false with the reason when xdotool cannot be run or does not end in time.
bool pointerDrag(QWidget* source, QPoint at, QWidget* target, QPoint to, std::string* why);

}  // namespace kwuitest
