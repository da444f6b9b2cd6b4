// Runs a command handler so that no exception leaves a slot: a failure ends in the error box.
#pragma once

#include <utility>

namespace vospera {

// Shows the failure being handled (inside a catch block) in the application's error box: the
// message of a vospera::Error, "メモリが足りません" for memory running out, the text of any other
// standard exception. Never throws: where even the box cannot be shown, the message goes to
// standard error.
void report_current_failure() noexcept;

// Runs one command handler. A failure ends the handler where it stands (whatever it changed
// stays changed) and is reported in the error box; nothing propagates into the toolkit, which
// does not allow an exception to leave a slot.
template <class Handler>
void run_guarded(Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        report_current_failure();
    }
}

}  // namespace vospera
