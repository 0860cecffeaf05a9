#pragma once

#include <QPixmap>

// The login window's pictures, drawn here rather than shipped as files.
namespace loginpictures {
QPixmap defaultBrand();              // 64 x 64: a neutral placeholder brand
QPixmap demoBrand();                 // 640 x 640: the white-label demo's brand
QPixmap userIcon(bool blue);         // 32 x 32: a person in a rounded square
QPixmap passwordIcon(bool blue);     // 32 x 32: a padlock in a rounded square
} // namespace loginpictures
