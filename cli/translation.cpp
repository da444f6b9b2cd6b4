// The batch tool's catalogs and translations; see translation.h.
#include "translation.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <system_error>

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

std::string text_of(const Message& message)
{
    if (message.id == MessageId::text) {
        return english_text(message);  // already in its final words
    }
    if (message.id == MessageId::unread_format && !message.args.empty()) {
        // What the file is comes from the catalog too.
        return fill_template(tr(english_template(message.id)), {tr(message.args[0].c_str())});
    }
    const char* plural = english_plural_template(message.id);
    const char* text = plural != nullptr ? trn(english_template(message.id), plural, message.count)
                                         : tr(english_template(message.id));
    return fill_template(text, message.args);
}

}  // namespace vospera::cli
