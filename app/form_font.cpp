// The window's face: Tahoma for the Latin texts and a Japanese face whose lines fit Tahoma's, so
// the layout's controls hold their captions without clipping.
#include "form_font.h"

#include <QFile>
#include <QFontDatabase>

namespace vospera {

namespace {

// Debian ships a Tahoma with the metrics of the layout's face among Wine's fonts (fonts-wine), in a
// folder fontconfig does not search; the window adds it for itself when the system has no Tahoma.
constexpr const char* kWineTahoma = "/usr/share/wine/fonts/tahoma.ttf";

}  // namespace

// Tahoma for the Latin texts; the Japanese texts from IPA P Gothic (fonts-ipafont-gothic), whose
// ascent and descent stay within Tahoma's line and whose kana are proportional, so the Japanese
// labels come close to the layout's widths. Where a face is missing, fontconfig picks a stand-in.
QFont tahoma(int pixels)
{
    static const bool tahoma_known = [] {
        if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")) && QFile::exists(QString::fromLatin1(kWineTahoma))) {
            QFontDatabase::addApplicationFont(QString::fromLatin1(kWineTahoma));
        }
        return true;
    }();
    Q_UNUSED(tahoma_known);
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("IPAPGothic")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace vospera
