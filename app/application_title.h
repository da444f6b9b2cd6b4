// The application title the error box and the task bar show.
#pragma once

#include <QString>

namespace vospera {

// The application title, which the program never sets: the executable's file name without its
// folder, cut at its first ".", every character after the first in lower case (an executable
// named STRIPES.V2.EXE gives "Stripes"; the first character keeps its case). The error box shows
// it as its title.
QString application_title(const QString& executable_path);

}  // namespace vospera
