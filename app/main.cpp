// The window's executable: sets up the application object and shows the main window.
#include "application.h"
#include "display_guard.h"
#include "handler_guard.h"
#include "temporary_files.h"
#include "tform1.h"

#include <memory>

// Start-up: the interrupt cleanup first, before any thread exists, so that a signal that ends the
// window (SIGTERM at logout, SIGHUP) during a save leaves no temporary file; then the application
// object (one line and exit status 1 where no display can be opened), then the main window with the
// sample picture (its creation handler takes the sample as source picture), then the message loop
// until the window closes.
int main(int argc, char** argv)
{
    vospera::install_interrupt_cleanup();
    std::unique_ptr<vospera::VosperaApplication> application;
    {
        const vospera::DisplayGuard guard;
        application = std::make_unique<vospera::VosperaApplication>(argc, argv);
    }
    std::unique_ptr<vospera::TForm1> Form1;
    vospera::run_guarded([&Form1] { Form1 = std::make_unique<vospera::TForm1>(); });
    if (!Form1) {
        return 1;
    }
    Form1->show();
    return application->exec();
}
