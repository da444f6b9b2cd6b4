// The face the window's texts are drawn in, chosen so every caption fits its control.
#pragma once

#include <QFont>

namespace vospera {

// Tahoma for the Latin texts, with a Japanese face for the Japanese ones, at `pixels` pixels.
QFont tahoma(int pixels);

}  // namespace vospera
