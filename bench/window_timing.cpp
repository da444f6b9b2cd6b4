// window_timing: the window's timings, measured inside the program's own application object on a
// real X server (run it through window_timing.sh, which starts Xvfb).
//   - start to first frame: from main's entry until Form1 is exposed and painted;
//   - one "transform to RC (RGB)" click on the sample: the click's handler plus the repaint;
//   - the same on an 8000 × 8000 picture, loaded through the open dialog's command.
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/application.h"
#include "app/tform1.h"
#include "picture/bmp_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The open dialog answering with one path, as a user typing it would.
class AnsweringDialog final : public vospera::FileDialog {
public:
    explicit AnsweringDialog(QString path) : path_(std::move(path)) {}
    bool Execute(QWidget*) override
    {
        set_file_name(path_);
        return true;
    }

private:
    QString path_;
};

// A click as the user makes it, then the repaint the event loop does after the handler.
double click_ms(QPushButton* button)
{
    const auto start = Clock::now();
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    return milliseconds_since(start);
}

void report(const char* what, std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    std::printf("%-52s median %9.1f ms   min %9.1f ms   (%zu runs)\n", what, runs[runs.size() / 2], runs.front(),
                runs.size());
}

vospera::Picture large_picture(std::int32_t side)
{
    vospera::Picture picture(side, side, 24);
    for (std::int32_t y = 0; y < side; ++y) {
        for (std::int32_t x = 0; x < side; x += 16) {
            picture.fill_span(y, x, x + 16, vospera::rgb(std::uint32_t(x / 31), std::uint32_t(y / 31), std::uint32_t((x + y) / 63)));
        }
    }
    return picture;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto start = Clock::now();
    vospera::VosperaApplication application(argc, argv);
    QTemporaryDir dir;
    const QString large_path = dir.filePath(QStringLiteral("large.bmp"));
    vospera::TForm1 form(std::make_unique<AnsweringDialog>(large_path));
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }
    QCoreApplication::processEvents();
    report("start to first frame (in process, from main)", {milliseconds_since(start)});

    auto* const button1 = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    std::vector<double> sample_runs;
    for (int i = 0; i < 9; ++i) {
        sample_runs.push_back(click_ms(button1));
    }
    report("transform to RC (RGB) click, sample 510 x 637", sample_runs);

    constexpr std::int32_t kLargeSide = 8000;
    vospera::save_bmp_file(large_picture(kLargeSide), large_path.toStdString());
    report("load 8000 x 8000 through the open command",
           {click_ms(form.findChild<QPushButton*>(QStringLiteral("Button5")))});
    if (form.pictures().display().width() != kLargeSide) {
        std::fprintf(stderr, "the large picture was not loaded\n");
        return 1;
    }
    std::vector<double> large_runs;
    for (int i = 0; i < 3; ++i) {
        large_runs.push_back(click_ms(button1));
    }
    if (!form.pictures().display().picture().painted()) {
        std::fprintf(stderr, "the click did not paint the large picture\n");
        return 1;
    }
    report("transform to RC (RGB) click, 8000 x 8000", large_runs);
    return 0;
}
