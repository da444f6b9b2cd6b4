// Guards the construction of the application object where no display can be opened.
#pragma once

namespace vospera {

// Watches the construction of the application object. Where the windowing platform cannot be
// opened (no X display, or one that refuses the connection), the toolkit ends the process with
// a fatal message and an abort; under this guard the program prints one line instead, naming
// DISPLAY and the platform, and exits with status 1. The toolkit's other messages during start-up
// are held back and passed on once the platform is open.
class DisplayGuard {
public:
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};

}  // namespace vospera
