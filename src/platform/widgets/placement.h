#pragma once

class QWidget;

// Puts a top-level window, frame included, in the middle of its screen's available area (the
// area without task bars and docks). Meant for a window about to appear: a window without a
// parent otherwise sits where the platform's own rule puts it. Once the window is on screen, with
// the frame the window manager gave it, the place is worked out again (see placement.cpp).
void centreOnScreen(QWidget *window);
