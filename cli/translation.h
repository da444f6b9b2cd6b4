// The batch tool's words in the user's language, through GNU gettext and the catalogs of po/.
#pragma once

#include <string>
#include <vector>

#include "messages.h"

namespace vospera::cli {

// The catalogs' name: share/locale/LANG/LC_MESSAGES/vospera.mo.
inline constexpr const char* kTextDomain = "vospera";

// Takes the user's locale from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) for the
// messages, the system's reasons and the character set, while numbers keep the C locale's form,
// and binds the catalogs: those beside the executable (its ../share/locale, so that an install
// into any prefix and the build folder find their own), else the installed ones.
void use_user_locale();

// Binds the catalogs in `folder` (a share/locale tree); for tests.
void bind_catalogs(const std::string& folder);

// The translation of an English text (xgettext: --keyword=tr --keyword=trn:1,2 --keyword=trf).
const char* tr(const char* english);
// The translation of an English text with a plural form, chosen for `n`.
const char* trn(const char* one, const char* many, unsigned long n);
// The translation of an English template, with its arguments put in (fill_template).
std::string trf(const char* english, const std::vector<std::string>& args);

// How the last two items of a list are joined: "A, B and C", "A or B".
enum class ListJoin { and_, or_ };
// The items as a sentence lists them, in the user's language: "%s, %s" between the first ones,
// "%s and %s" or "%s or %s" before the last. english_list: the same untranslated, for a message's
// arguments.
std::string list_text(const std::vector<std::string>& items, ListJoin join);
std::string english_list(const std::vector<std::string>& items, ListJoin join);

// A message of the core (messages.h) in the user's language; a file name among its arguments is
// shown as shown_name shows it.
std::string text_of(const Message& message);

}  // namespace vospera::cli
