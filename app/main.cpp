#include "app/application.h"
#include "app/tform1.h"

// Start-up: the application object, then the main window with the sample picture (its creation
// handler takes the sample as source picture), then the message loop until the window closes.
int main(int argc, char** argv)
{
    vospera::VosperaApplication application(argc, argv);
    vospera::TForm1 Form1;
    Form1.show();
    return application.exec();
}
