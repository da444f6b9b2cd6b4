// The batch tool's catalogs and translations; see translation.h.
#include "translation.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <system_error>

#include "picture_formats.h"
#include "shown_name.h"

namespace vospera::cli {

void bind_catalogs(const std::string& folder)
{
    bindtextdomain(kTextDomain, folder.c_str());
}

void use_user_locale()
{
    std::setlocale(LC_ALL, "");
    // Numbers are read and written in one form whatever the locale (a decimal point, no
    // grouping), as the options and the help give them.
    std::setlocale(LC_NUMERIC, "C");
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = executable.parent_path() / VOSPERA_RELATIVE_LOCALEDIR;
        if (fs::is_directory(beside, ec)) {
            bind_catalogs(beside.string());
            return;
        }
    }
    bind_catalogs(VOSPERA_LOCALEDIR);
}

const char* tr(const char* english) { return dgettext(kTextDomain, english); }

const char* trn(const char* one, const char* many, unsigned long n) { return dngettext(kTextDomain, one, many, n); }

std::string trf(const char* english, const std::vector<std::string>& args)
{
    return fill_template(tr(english), args);
}

namespace {

std::string joined(const std::vector<std::string>& items, const char* pair, const char* last_pair)
{
    if (items.empty()) {
        return "";
    }
    std::string text = items.back();
    for (std::size_t i = items.size() - 1; i > 0; --i) {
        text = fill_template(i == items.size() - 1 ? last_pair : pair, {items[i - 1], text});
    }
    return text;
}

}  // namespace

std::string list_text(const std::vector<std::string>& items, ListJoin join)
{
    // TRANSLATORS: how a list's items are joined, but the last two: "BMP, PNG, JPEG".
    return joined(items, tr("%s, %s"), join == ListJoin::and_ ? tr("%s and %s") : tr("%s or %s"));
}

std::string english_list(const std::vector<std::string>& items, ListJoin join)
{
    return joined(items, "%s, %s", join == ListJoin::and_ ? "%s and %s" : "%s or %s");
}

std::string text_of(const Message& message)
{
    if (message.id == MessageId::text) {
        return english_text(message);  // already in its final words
    }
    std::vector<std::string> args = message.args;
    if (names_a_file(message.id) && !args.empty()) {
        args[0] = shown_name(args[0]);
    }
    if (message.id == MessageId::unread_format && !args.empty()) {
        // What the file is comes from the catalog too, and the formats read are listed in the
        // user's language.
        return fill_template(tr(english_template(message.id)),
                             {tr(args[0].c_str()), list_text(read_format_names(), ListJoin::and_)});
    }
    const char* plural = english_plural_template(message.id);
    const char* text = plural != nullptr ? trn(english_template(message.id), plural, message.count)
                                         : tr(english_template(message.id));
    return fill_template(text, args);
}

}  // namespace vospera::cli
