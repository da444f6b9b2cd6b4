// window_timing: the window's timings, measured inside the program's own application object on a
// real X server (run it through window_timing.sh, which starts Xvfb).
//   - start to first frame: from main's entry until Form1 is exposed and painted, and where that
//     time goes: the application object (the platform plugin and the display connection), the
//     font database, the font files the window adds, decoding the sample, building the window,
//     and showing it up to its first frame;
//   - one "transform to RC (RGB)" click on the sample: the click's handler plus the repaint;
//   - the same on an 8000 × 8000 picture, loaded through the open dialog's command;
//   - that load beside the reader alone on the same file, and the window's memory after it beside
//     its memory with only the sample;
//   - a full repaint of a 1500 × 1000 region of the 8000 × 8000 picture;
//   - the first click after a load beside a later click: in CPU time on 8000 × 8000, in wall time
//     on 20000 × 20000 (the first click used to copy the loaded picture before painting over it,
//     then to fault in fresh pages for it: the window now makes that storage while idle after the
//     load).
// window_timing [LARGE.bmp]: the 8000 × 8000 picture is this 24-bit file if given, else one made
// here. WINDOW_TIMING_HUGE=0 leaves out the 20000 × 20000 picture (3.6 GB of memory at its peak).
// window_timing --first-click LARGE.bmp: as a user meets the window, in this fresh process: the
//   window shown, LARGE.bmp loaded once through the open command, a moment idle, then three
//   clicks; prints the CPU time of each click and the memory the load added
//   (window_timing.sh runs it several times and prints the ratio).
// window_timing --make-large FILE: writes the 8000 × 8000 picture the runs above use.
#include <sys/resource.h>

#include <QEventLoop>
#include <QFile>
#include <QFontDatabase>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "application.h"
#include "picture_view.h"
#include "tform1.h"
#include "bmp_reader.h"
#include "bmp_writer.h"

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
    void answer(QString path) { path_ = std::move(path); }

private:
    QString path_;
};

// The CPU time of the whole process so far, in milliseconds.
double cpu_milliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One click with its repaint: wall and CPU time.
// The process's CPU time in the kernel so far (page faults, mapping), in milliseconds.
double system_milliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) * 1e3 + static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
}

struct ClickTime {
    double wall_ms;
    double cpu_ms;
    double system_ms;  // the part of cpu_ms spent in the kernel
};

// The window waiting for the user for a moment, in its event loop (QTest::qWait only polls: the
// loop never waits, so the window is never idle).
void idle_for(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// A click as the user makes it, then the repaint the event loop does after the handler.
double click_ms(QPushButton* button)
{
    const auto start = Clock::now();
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    return milliseconds_since(start);
}

ClickTime timed_click(QPushButton* button)
{
    const double cpu_start = cpu_milliseconds();
    const double system_start = system_milliseconds();
    const auto start = Clock::now();
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    return {milliseconds_since(start), cpu_milliseconds() - cpu_start, system_milliseconds() - system_start};
}

double median(std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

double report(const char* what, std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    std::printf("%-52s median %9.2f ms   min %9.2f ms   (%zu runs)\n", what, runs[runs.size() / 2], runs.front(),
                runs.size());
    return median(runs);
}

// The process's resident memory now, in bytes (VmRSS of /proc/self/status).
double resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib * 1024.0;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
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

// The first click after each of `loads` loads of `file`, beside the clicks after it: prints both
// and returns the ratio of their medians, in CPU time or in wall time.
double first_click_ratio(vospera::TForm1& form, AnsweringDialog& dialog, const QString& file, const char* what,
                         int loads, bool cpu)
{
    auto* const button1 = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* const button5 = form.findChild<QPushButton*>(QStringLiteral("Button5"));
    dialog.answer(file);
    std::vector<double> first;
    std::vector<double> later;
    std::vector<double> first_system;
    std::vector<double> later_system;
    for (int i = 0; i < loads; ++i) {
        click_ms(button5);
        // The load shows the picture; the user looks at it for a moment, while the idle window
        // gives the display its own storage.
        idle_for(300);
        if (form.pictures().display().picture().shares_pixels_with(form.pictures().source().picture())) {
            std::fprintf(stderr, "after the load the display still shares the source's pixels\n");
            std::exit(1);
        }
        const ClickTime a = timed_click(button1);
        first.push_back(cpu ? a.cpu_ms : a.wall_ms);
        first_system.push_back(a.system_ms);
        for (int j = 0; j < 2; ++j) {
            const ClickTime b = timed_click(button1);
            later.push_back(cpu ? b.cpu_ms : b.wall_ms);
            later_system.push_back(b.system_ms);
        }
    }
    const std::string kind = cpu ? " (CPU)" : " (wall)";
    const double first_ms = report((std::string("first click after a load, ") + what + kind).c_str(), first);
    const double later_ms = report((std::string("later click, ") + what + kind).c_str(), later);
    // The first click paints into fresh memory, which the kernel hands out zeroed, page by page.
    report((std::string("  of which in the kernel, first click, ") + what).c_str(), first_system);
    report((std::string("  of which in the kernel, later click, ") + what).c_str(), later_system);
    return first_ms / later_ms;
}

constexpr std::int32_t kLargeSide = 8000;

// --first-click FILE: one load and three clicks in this fresh process, as a user meets them.
int first_click_in_fresh_window(int argc, char** argv, const QString& file)
{
    vospera::VosperaApplication application(argc, argv);
    auto dialog_owner = std::make_unique<AnsweringDialog>(file);
    vospera::TForm1 form(std::move(dialog_owner));
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }
    QCoreApplication::processEvents();
    const double before_load = resident_bytes();
    click_ms(form.findChild<QPushButton*>(QStringLiteral("Button5")));
    // The user looks at the picture for a moment before the first click.
    idle_for(300);
    const double after_load = resident_bytes();
    const auto& loaded = form.pictures().display().picture();
    if (loaded.width() != kLargeSide) {
        std::fprintf(stderr, "the picture was not loaded\n");
        return 1;
    }
    const double pixel_bytes = static_cast<double>(loaded.stride()) * loaded.height();
    auto* const button1 = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    std::vector<ClickTime> clicks;
    for (int i = 0; i < 3; ++i) {
        clicks.push_back(timed_click(button1));
    }
    if (!form.pictures().display().picture().painted()) {
        std::fprintf(stderr, "the click did not paint the picture\n");
        return 1;
    }
    std::printf("fresh-window clicks, CPU ms: first %.2f later %.2f %.2f; memory the load added / pixel bytes: "
                "%.3f\n",
                clicks[0].cpu_ms, clicks[1].cpu_ms, clicks[2].cpu_ms, (after_load - before_load) / pixel_bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--make-large") {
        vospera::save_bmp_file(large_picture(kLargeSide), argv[2]);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--first-click") {
        return first_click_in_fresh_window(argc, argv, QString::fromLocal8Bit(argv[2]));
    }
    const auto start = Clock::now();
    vospera::VosperaApplication application(argc, argv);
    const double application_ms = milliseconds_since(start);

    // Where the start goes, step by step: each step done here on its own first, so that the window
    // built after finds it done (the font database and the added font file are kept by the
    // toolkit); building the window then costs what is left.
    auto step = Clock::now();
    const bool has_tahoma = QFontDatabase::hasFamily(QStringLiteral("Tahoma"));
    const double font_database_ms = milliseconds_since(step);
    step = Clock::now();
    const QString wine_tahoma = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    if (!has_tahoma && QFile::exists(wine_tahoma)) {
        QFontDatabase::addApplicationFont(wine_tahoma);
    }
    const double font_files_ms = milliseconds_since(step);
    step = Clock::now();
    {
        QFile sample(QStringLiteral(VOSPERA_SAMPLE_BMP));
        if (!sample.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "the sample %s cannot be read\n", VOSPERA_SAMPLE_BMP);
            return 1;
        }
        const QByteArray bytes = sample.readAll();
        const vospera::Picture decoded = vospera::decode_bmp(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                             static_cast<std::size_t>(bytes.size()));
    }
    const double sample_ms = milliseconds_since(step);

    QTemporaryDir dir;
    const QStringList arguments = QCoreApplication::arguments();
    const bool made_here = arguments.size() <= 1;
    const QString large_file = made_here ? dir.filePath(QStringLiteral("large.bmp")) : arguments[1];
    auto dialog_owner = std::make_unique<AnsweringDialog>(large_file);
    AnsweringDialog& dialog = *dialog_owner;
    step = Clock::now();
    vospera::TForm1 form(std::move(dialog_owner));
    const double form_ms = milliseconds_since(step);
    step = Clock::now();
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }
    QCoreApplication::processEvents();
    const double show_ms = milliseconds_since(step);
    report("start to first frame (in process, from main)", {milliseconds_since(start)});
    std::printf("  application object (platform plugin, display)  %7.2f ms\n", application_ms);
    std::printf("  font database                                   %7.2f ms\n", font_database_ms);
    std::printf("  font files the window adds (Tahoma)             %7.2f ms\n", font_files_ms);
    std::printf("  decoding the sample                             %7.2f ms\n", sample_ms);
    std::printf("  building the window (the rest)                  %7.2f ms\n", form_ms);
    std::printf("  showing it, up to its first frame               %7.2f ms\n", show_ms);

    auto* const button1 = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    std::vector<double> sample_runs;
    for (int i = 0; i < 9; ++i) {
        sample_runs.push_back(click_ms(button1));
    }
    report("transform to RC (RGB) click, sample 510 x 637", sample_runs);

    if (made_here) {
        vospera::save_bmp_file(large_picture(kLargeSide), large_file.toStdString());
    }
    // The toolkit's own memory: the window with only the sample, as it stands before the load.
    const double toolkit_bytes = resident_bytes();

    // The reader alone and the open command take turns, so both meet the same load of the machine.
    std::vector<double> reader_runs;
    std::vector<double> load_runs;
    auto* const button5 = form.findChild<QPushButton*>(QStringLiteral("Button5"));
    for (int i = 0; i < 5; ++i) {
        {
            const auto read_start = Clock::now();
            const vospera::Picture picture = vospera::load_bmp_file(large_file.toStdString());
            reader_runs.push_back(milliseconds_since(read_start));
        }
        load_runs.push_back(click_ms(button5));
    }
    const double reader_ms = report("read 8000 x 8000 with the reader alone", reader_runs);
    const double load_ms = report("load 8000 x 8000 through the open command", load_runs);
    if (form.pictures().display().width() != kLargeSide) {
        std::fprintf(stderr, "the large picture was not loaded\n");
        return 1;
    }
    // As the user meets it: a moment after the load, once the idle window has prepared the display.
    idle_for(300);
    const double loaded_bytes = resident_bytes();
    const auto& loaded = form.pictures().display().picture();
    const double pixel_bytes = static_cast<double>(loaded.stride()) * loaded.height();
    std::printf("RATIO open command / reader alone: %.2f (target <= 1.5)\n", load_ms / reader_ms);
    std::printf("memory: %.1f MiB with the sample, %.1f MiB after the load, pixels %.1f MiB\n",
                toolkit_bytes / 1048576.0, loaded_bytes / 1048576.0, pixel_bytes / 1048576.0);
    // The source and the display picture, each with its own pixels (the display's made while idle,
    // as the first transform would make them).
    std::printf("RATIO (memory after load - memory with the sample) / pixel bytes: %.3f (target <= 2.2: source "
                "and display)\n",
                (loaded_bytes - toolkit_bytes) / pixel_bytes);

    // A full repaint of a 1500 × 1000 region of the picture view: its paint event, drawn into an
    // image of the screen's format, as the window's backing store receives it.
    auto* const view = form.findChild<vospera::PictureView*>(QStringLiteral("Image1"));
    QImage screen(1500, 1000, QImage::Format_RGB32);
    std::vector<double> repaint_runs;
    for (int i = 0; i < 51; ++i) {
        const auto paint_start = Clock::now();
        view->render(&screen, QPoint(), QRegion(0, 0, 1500, 1000), QWidget::RenderFlags());
        repaint_runs.push_back(milliseconds_since(paint_start));
    }
    const double repaint_ms = report("repaint 1500 x 1000 of 8000 x 8000", repaint_runs);
    std::printf("RATIO repaint / 5 ms: %.2f (target <= 1)\n", repaint_ms / 5.0);

    std::vector<double> large_runs;
    for (int i = 0; i < 3; ++i) {
        large_runs.push_back(click_ms(button1));
    }
    if (!form.pictures().display().picture().painted()) {
        std::fprintf(stderr, "the click did not paint the large picture\n");
        return 1;
    }
    report("transform to RC (RGB) click, 8000 x 8000", large_runs);

    const double large_ratio = first_click_ratio(form, dialog, large_file, "8000 x 8000", 5, true);
    std::printf("RATIO first click after a load / later click, CPU, 8000 x 8000: %.2f (target <= 1.2)\n", large_ratio);

    const char* const huge_wanted = std::getenv("WINDOW_TIMING_HUGE");
    if (huge_wanted == nullptr || std::string(huge_wanted) != "0") {
        constexpr std::int32_t kHugeSide = 20000;
        const QString huge_file = dir.filePath(QStringLiteral("huge.bmp"));
        vospera::save_bmp_file(large_picture(kHugeSide), huge_file.toStdString());
        const double huge_ratio = first_click_ratio(form, dialog, huge_file, "20000 x 20000", 3, false);
        QFile::remove(huge_file);
        std::printf("RATIO first click after a load / later click, wall, 20000 x 20000: %.2f (target <= 1.2)\n",
                    huge_ratio);
    }
    return 0;
}
