// The batch tool's tests in one locale for a scope.
#pragma once

#include <stdlib.h>

#include <clocale>

#include "translation.h"

namespace vospera::cli {

// The process's locale for a scope, with this build's catalogs (VOSPERA_BUILD_LOCALEDIR). Outside
// such a scope the tests run in the C locale (ctest sets LC_ALL=C), where the messages are English.
class InLocale {
public:
    explicit InLocale(const char* name)
    {
        ::unsetenv("LANGUAGE");
        bind_catalogs(VOSPERA_BUILD_LOCALEDIR);
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
        std::setlocale(LC_NUMERIC, "C");
    }
    InLocale(const InLocale&) = delete;
    InLocale& operator=(const InLocale&) = delete;
    ~InLocale() { std::setlocale(LC_ALL, "C"); }
    // False when the system lacks the locale (scripts/setup.sh generates it).
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

}  // namespace vospera::cli
