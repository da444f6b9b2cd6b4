// The application title, taken from the executable's name as the window never sets one.
#include "application_title.h"

namespace vospera {

QString application_title(const QString& executable_path)
{
    QString name = executable_path.mid(executable_path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        name.truncate(dot);
    }
    if (name.isEmpty()) {
        return name;
    }
    return name.left(1) + name.mid(1).toLower();
}

}  // namespace vospera
