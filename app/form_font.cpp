// The window's faces (see form_font.h): the Tahoma Debian ships with Wine's fonts made known to
// Qt, the Japanese face chosen by measuring the longest Japanese caption, and the fonts built on
// both.
#include "form_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>
#include <cmath>

namespace vospera {
namespace {

// Debian ships a Tahoma with the metrics of the layout's face among Wine's fonts (fonts-wine), in a
// folder fontconfig does not search; the window adds it for itself when the system has no Tahoma.
constexpr const char* kWineTahoma = "/usr/share/wine/fonts/tahoma.ttf";

// The Japanese faces a Debian desktop may have, in the order the window prefers them: the IPA
// faces, whose proportional kana were the layout's, then Noto Sans CJK (the desktop default),
// Takao (IPA's successor) and VL Gothic, the proportional variant of each before its fixed one.
const char* const kJapaneseFaces[] = {
    "IPAPGothic", "IPAexGothic", "Noto Sans CJK JP", "TakaoPGothic", "VL PGothic",
    "IPAGothic",  "TakaoGothic", "VL Gothic",
};

// The longest Japanese caption, on Button5: 155 pixels wide, less its frame of 1 pixel on either
// side, at the controls' 16 pixels.
const char* const kLongestJapaneseCaption = "新規ファイル読み込み";
constexpr int kLongestCaptionRoom = 155 - 2;
constexpr int kCaptionPixels = 16;

void make_tahoma_known()
{
    static const bool known = [] {
        if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")) && QFile::exists(QString::fromLatin1(kWineTahoma))) {
            QFontDatabase::addApplicationFont(QString::fromLatin1(kWineTahoma));
        }
        return true;
    }();
    Q_UNUSED(known);
}

QString choose_japanese_face()
{
    const QString caption = QString::fromUtf8(kLongestJapaneseCaption);
    QString first_installed;
    for (const char* name : kJapaneseFaces) {
        const QString face = QString::fromUtf8(name);
        if (!QFontDatabase::hasFamily(face)) {
            continue;
        }
        QFont font(face);
        font.setPixelSize(kCaptionPixels);
        if (QFontMetricsF(font).horizontalAdvance(caption) <= kLongestCaptionRoom) {
            return face;
        }
        if (first_installed.isEmpty()) {
            first_installed = face;
        }
    }
    return first_installed;
}

}  // namespace

QString japanese_face()
{
    static const QString face = choose_japanese_face();
    return face;
}

QFont form_font(int pixels)
{
    make_tahoma_known();
    QFont font;
    QStringList families{QStringLiteral("Tahoma")};
    if (!japanese_face().isEmpty()) {
        families.append(japanese_face());
    }
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

QFont fitted_form_font(int pixels, const QString& text, int room)
{
    QFont font = form_font(pixels);
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    const qsizetype gaps = text.size() - 1;
    if (width > room && gaps > 0) {
        // Spacing in whole 1/64 pixels, rounded away from zero, so the text surely fits.
        const qreal closer = std::ceil((width - room) / qreal(gaps) * 64) / 64;
        font.setLetterSpacing(QFont::AbsoluteSpacing, -closer);
    }
    return font;
}

}  // namespace vospera
