// The window's faces: Tahoma for the Latin texts, as the layout was drawn for it, and one Japanese
// face for the rest, chosen once from the faces the system has so that the Japanese captions fit
// their buttons. Without such a choice fontconfig picks a stand-in, and a face whose kana are all
// a full em wide (Noto Sans CJK, VL Gothic) cuts "新規ファイル読み込み" off at both ends.
#pragma once

#include <QFont>
#include <QString>

namespace vospera {

// The face the window draws its Japanese glyphs in: the first of the known Japanese faces, in the
// order of preference, in which the longest Japanese caption fits its button; where none fits,
// the first installed (its captions are then set closer, see fitted_form_font); empty where the
// system has none of them (fontconfig then picks a face for those glyphs).
QString japanese_face();

// The window's font at `pixels`: Tahoma, then the Japanese face.
QFont form_font(int pixels);

// form_font for a control showing `text` in `room` pixels: where the text is wider than that in
// the chosen face, its letters are set closer, just enough for it to fit.
QFont fitted_form_font(int pixels, const QString& text, int room);

}  // namespace vospera
