#pragma once

#include <QColor>
#include <QPixmap>

// The pictures of the message box and the web-style dialog, painted at run time so that they
// stay sharp and need no binary resources.
namespace pictures {

// Message box pictures.
QPixmap question();    // red octagon, white question mark, 56 x 57
QPixmap warning();     // orange triangle, black exclamation mark, 56 x 56
QPixmap information(); // blue disc, white letter i, 56 x 57

// Message box button glyphs.
QPixmap returnArrow(); // green return arrow, 21 x 20
QPixmap cross();       // red cross, 24 x 24
QPixmap tick();        // green tick, 24 x 24

// Web-style dialog pictures, 124 x 124 with alpha: 0 success, 1 warning, 2 error, 3 question,
// 4 information.
enum class Web { Success = 0, Warning = 1, Error = 2, Question = 3, Information = 4 };
constexpr int webPictureCount = 5;
QPixmap web(Web which);
QColor webRingColor(Web which);

} // namespace pictures
