// File names as the batch tool shows them to a user: in messages, the verbose list and the
// --dry-run list.
#pragma once

#include <string>
#include <string_view>

namespace vospera {

// A file name as it may be shown on a terminal. A plain name is shown as it is: any bytes but
// control characters (C0, DEL and C1), bytes that are not UTF-8, and the characters that break or
// reorder a line (U+2028, U+2029, the bidirectional marks, embeddings, overrides and isolates).
// A name holding any of those is shown as the shell word that gives it back, as GNU ls's
// --quoting-style=shell-escape writes it: its plain stretches in single quotes ("'" as '\''), the
// others as $'…' escapes (\n, \t, \r, \a, \b, \f, \v, else three octal digits a byte), so that
// no byte of a name can move the cursor, colour the terminal, or start a line of its own:
// "a\nb.jpg" is shown 'a'$'\n''b.jpg'. Blanks and shell characters alone leave a name plain, so
// names in messages keep reading as they were typed.
std::string shown_name(std::string_view name);

}  // namespace vospera
