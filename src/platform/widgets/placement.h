#pragma once

class QWidget;

// Puts a top-level window, frame included, in the middle of its screen's available area (the
// area without task bars and docks). Meant for a window about to appear: a window without a
// parent otherwise sits where the platform's own rule puts it.
void centreOnScreen(QWidget *window);
