/*
 * Tests of the window's buttons, run inside the program's own application object with error boxes
 * routed into shown_errors(). Each test builds a ScriptedForm, scripts the answers of the Open and
 * Save dialogs, fills edits and clicks buttons by object name. It then checks the display and
 * source pictures against references computed by calling stripe_transform directly.
 * screen_difference also checks what Image1 actually paints, so a picture that is right in memory
 * but stale on screen still fails.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>

#include "application.h"
#include "application_title.h"
#include "app_test_support.h"
#include "bmp_reader.h"
#include "bmp_writer.h"
#include "error.h"
#include "stripe_transform.h"

using namespace vospera;
using namespace vospera::testing;

namespace {

Picture core_transform(Scheme scheme, const FieldTexts& fields, const Picture& source)
{
    // The expected display starts as a copy of the source, so a pixel the transform does not write
    // keeps the source's value in the reference.
    Picture display = source;
    stripe_transform(scheme, fields, source.width(), source.height(), source, display);
    return display;
}

// The pixels Image1 shows on screen, as colour words.
QString screen_difference(TForm1& form, const Picture& want)
{
    auto* const image1 = form.findChild<QWidget*>(QStringLiteral("Image1"));
    // grab() renders the widget as it paints now, so this checks the screen, not the stored
    // picture.
    const QImage shown = image1->grab().toImage();
    if (shown.size() != QSize(want.width(), want.height())) {
        return QStringLiteral("Image1 size: have %1×%2").arg(shown.width()).arg(shown.height());
    }
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb have = shown.pixel(x, y);
            const TColor word = want.pixel(x, y);
            // qRgb makes the expected pixel opaque, and the comparison includes alpha; the
            // 0xFFFFFF mask only drops alpha from the message.
            const QRgb expected = qRgb(int(red_of(word)), int(green_of(word)), int(blue_of(word)));
            if (have != expected) {
                return QStringLiteral("screen (%1, %2): have %3, want %4 (red, green, blue)")
                    .arg(x)
                    .arg(y)
                    .arg(have & 0xFFFFFFu, 6, 16, QLatin1Char('0'))
                    .arg(expected & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
            }
        }
    }
    return {};
}

QString expected_title()
{
    // Built from the path of the running executable, so it matches whatever name the test binary
    // has.
    return application_title(QCoreApplication::applicationFilePath());
}

Picture pattern_picture(std::int32_t width, std::int32_t height)
{
    Picture picture(width, height, 24);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // Red 7x, green 5y, blue x+y: pixel (3, 2) becomes rgb(21, 10, 5).
            picture.put_stored(picture.row(y), x, rgb(std::uint32_t(x * 7), std::uint32_t(y * 5), std::uint32_t(x + y)));
        }
    }
    return picture;
}

// The window waiting for the user a moment, in its event loop (QTest::qWait only polls, so the
// loop never waits and the window is never idle).
void idle_for(int milliseconds)
{
    QEventLoop loop;
    // The timer quits the loop after the given time; until then exec() blocks and lets the
    // window's idle-time work run.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// What the background fill of the default fields leaves.
Picture white_picture(std::int32_t width, std::int32_t height)
{
    Picture white(width, height, 24);
    for (std::int32_t y = 0; y < height; ++y) {
        // Every row filled across its whole width.
        white.fill_span(y, 0, width, 0xFFFFFF);
    }
    return white;
}

}  // namespace

class CommandsTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, so error counts start at zero each time.
    void init() { shown_errors().clear(); }
    void start_holds_the_sample_in_both_pictures();
    void transform_buttons_data();
    void transform_buttons();
    void transforms_never_compound();
    void revert_shows_the_source_again();
    void field_failures_data();
    void field_failures();
    void load_makes_the_file_display_and_source();
    void idle_window_prepares_the_display_after_a_load_and_a_revert();
    void every_depth_shows_its_colours_data();
    void every_depth_shows_its_colours();
    void cancelled_load_makes_the_display_the_source();
    void failed_loads_change_nothing_data();
    void failed_loads_change_nothing();
    void names_the_window_would_wait_on_are_refused_data();
    void names_the_window_would_wait_on_are_refused();
    void saves_the_window_would_wait_on_are_refused_data();
    void saves_the_window_would_wait_on_are_refused();
    void empty_file_keeps_image1_size();
    void save_writes_the_picture_as_it_was_before_the_dialog();
    void cancelled_save_writes_nothing();
    void failures_stay_inside_the_handler_data();
    void failures_stay_inside_the_handler();
    void failed_save_is_reported_and_changes_nothing();
    void memory_exhaustion_is_reported_and_survived();
    void close_button_closes_the_window();
};

void CommandsTest::start_holds_the_sample_in_both_pictures()
{
    ScriptedForm scripted;
    QCOMPARE(difference(scripted.form.pictures().display().picture(), sample_picture()), QString());
    QCOMPARE(difference(scripted.form.pictures().source().picture(), sample_picture()), QString());
    // Checks the painted pixels as well as the stored ones, so the start-up picture is also on
    // screen.
    QCOMPARE(screen_difference(scripted.form, sample_picture()), QString());
}

void CommandsTest::transform_buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("scheme");
    QTest::addColumn<QStringList>("texts");  // Edit1, Edit2, Edit4, Edit5, Edit6, Edit7

    const QStringList defaults = {"10", "0", "255", "255", "255", "5"};
    // Every field different, so a field handed to the wrong parameter shows.
    const QStringList distinct = {"7", "3", "10", "200", "40", "2"};
    // Every button has two rows, twelve in all, each naming the scheme the reference transform
    // must use.
    const std::pair<const char*, Scheme> buttons[] = {{"Button1", Scheme::rc_rgb}, {"Button6", Scheme::rc_cmy},
                                                      {"Button9", Scheme::gm_rgb}, {"Button10", Scheme::gm_cmy},
                                                      {"Button7", Scheme::by_rgb}, {"Button8", Scheme::by_cmy}};
    for (const auto& [button, scheme] : buttons) {
        QTest::addRow("%s defaults", button) << QString::fromLatin1(button) << int(scheme) << defaults;
        QTest::addRow("%s distinct fields", button) << QString::fromLatin1(button) << int(scheme) << distinct;
    }
}

void CommandsTest::transform_buttons()
{
    QFETCH(QString, button);
    QFETCH(int, scheme);
    QFETCH(QStringList, texts);

    ScriptedForm scripted;
    const char* const edits[] = {"Edit1", "Edit2", "Edit4", "Edit5", "Edit6", "Edit7"};
    // Edit names and texts pair by index, in the column's order.
    for (int i = 0; i < 6; ++i) {
        scripted.set_text(edits[i], texts[i]);
    }
    scripted.click(button.toLatin1().constData());

    // Built in the same order as the edits, so the reference receives exactly the texts the window
    // read.
    const FieldTexts fields{texts[0].toStdString(), texts[1].toStdString(), texts[2].toStdString(),
                            texts[3].toStdString(), texts[4].toStdString(), texts[5].toStdString()};
    const Picture want = core_transform(static_cast<Scheme>(scheme), fields, sample_picture());
    QCOMPARE(difference(scripted.form.pictures().display().picture(), want), QString());
    // A transform writes only the display; the source stays the sample.
    QCOMPARE(difference(scripted.form.pictures().source().picture(), sample_picture()), QString());
    QCOMPARE(screen_difference(scripted.form, want), QString());
    QVERIFY(shown_errors().empty());
}

void CommandsTest::transforms_never_compound()
{
    ScriptedForm scripted;
    scripted.click("Button10");
    scripted.click("Button1");
    // The reference is rc_rgb of the sample, not of the gm_cmy result, so each transform must
    // start again from the source.
    QCOMPARE(difference(scripted.form.pictures().display().picture(),
                        core_transform(Scheme::rc_rgb, FieldTexts{}, sample_picture())),
             QString());
}

void CommandsTest::revert_shows_the_source_again()
{
    ScriptedForm scripted;
    scripted.click("Button7");
    // Button3 reverts the display to the source.
    scripted.click("Button3");
    QCOMPARE(difference(scripted.form.pictures().display().picture(), sample_picture()), QString());
    QCOMPARE(screen_difference(scripted.form, sample_picture()), QString());
    // The display picture is a copy: painting it again leaves the source as it was.
    scripted.click("Button8");
    QCOMPARE(difference(scripted.form.pictures().source().picture(), sample_picture()), QString());
}

void CommandsTest::field_failures_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("left_filled");  // else unchanged

    // Failures in Edit1, Edit2 and Edit7 are expected after the background fill; those in Edit4
    // and Edit6 leave the display untouched.
    QTest::newRow("period abc") << "Edit1" << "abc" << QStringLiteral("''abc'' は整数ではありません.") << true;
    QTest::newRow("gap blank") << "Edit2" << " " << QStringLiteral("'' '' は整数ではありません.") << true;
    QTest::newRow("colour width 0") << "Edit7" << "0" << QStringLiteral("ゼロによる除算.") << true;
    QTest::newRow("period 0") << "Edit1" << "0" << QStringLiteral("ゼロによる除算.") << true;
    QTest::newRow("red x") << "Edit4" << "x" << QStringLiteral("''x'' は整数ではありません.") << false;
    QTest::newRow("blue empty") << "Edit6" << "" << QStringLiteral("'''' は整数ではありません.") << false;
}

void CommandsTest::field_failures()
{
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(bool, left_filled);

    ScriptedForm scripted;
    scripted.click("Button9");  // a transformed picture first, so "unchanged" is not the sample
    const Picture before = scripted.form.pictures().display().picture();
    scripted.set_text(edit.toLatin1().constData(), text);
    scripted.click("Button1");

    // Exactly one box, carrying the application title.
    QCOMPARE(shown_errors().size(), std::size_t{1});
    QCOMPARE(shown_errors()[0].text, message);
    QCOMPARE(shown_errors()[0].title, expected_title());
    const Picture& display = scripted.form.pictures().display().picture();
    if (left_filled) {
        QCOMPARE(difference(display, white_picture(before.width(), before.height())), QString());
    } else {
        QCOMPARE(difference(display, before), QString());
    }
    // Whatever the display now holds, the screen must show it, so the window repainted after the
    // failure too.
    QCOMPARE(screen_difference(scripted.form, display), QString());
    QCOMPARE(difference(scripted.form.pictures().source().picture(), sample_picture()), QString());

    // After OK the window works on.
    scripted.set_text(edit.toLatin1().constData(), edit == QLatin1String("Edit1")   ? QStringLiteral("10")
                                                   : edit == QLatin1String("Edit2") ? QStringLiteral("0")
                                                   : edit == QLatin1String("Edit7") ? QStringLiteral("5")
                                                                                    : QStringLiteral("255"));
    scripted.click("Button1");
    QCOMPARE(shown_errors().size(), std::size_t{1});
    QCOMPARE(difference(scripted.form.pictures().display().picture(),
                        core_transform(Scheme::rc_rgb, FieldTexts{}, sample_picture())),
             QString());
}

void CommandsTest::load_makes_the_file_display_and_source()
{
    QTemporaryDir dir;
    // A name without an extension: the load must not depend on ".bmp".
    const QString path = dir.filePath(QStringLiteral("picture without extension"));
    const Picture file_picture = pattern_picture(40, 30);
    save_bmp_file(file_picture, path.toStdString());

    ScriptedForm scripted;
    scripted.open_answers.push_back(choose(path));
    scripted.click("Button5");
    QVERIFY(shown_errors().empty());
    QCOMPARE(difference(scripted.form.pictures().display().picture(), file_picture), QString());
    QCOMPARE(difference(scripted.form.pictures().source().picture(), file_picture), QString());
    QCOMPARE(scripted.form.pictures().display().width(), 40);
    QCOMPARE(screen_difference(scripted.form, file_picture), QString());

    // Transforms now sample the loaded picture at its size, and revert returns to it.
    scripted.click("Button6");
    // The reference is taken from the loaded picture, so a transform using the sample's size would
    // show here.
    QCOMPARE(difference(scripted.form.pictures().display().picture(),
                        core_transform(Scheme::rc_cmy, FieldTexts{}, file_picture)),
             QString());
    scripted.click("Button3");
    QCOMPARE(difference(scripted.form.pictures().display().picture(), file_picture), QString());
}

// Once the window is idle after a load or a revert, the display picture has storage of its own,
// so the first transform meets no fresh pages; nothing seen changes, the pixels are the source's
// byte for byte (row padding included), and the transform's bytes are those without it.
void CommandsTest::idle_window_prepares_the_display_after_a_load_and_a_revert()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("odd width.bmp"));
    // 41 pixels of 3 bytes: each row ends in a byte of padding.
    const Picture file_picture = pattern_picture(41, 30);
    save_bmp_file(file_picture, path.toStdString());
    const Picture want = core_transform(Scheme::by_rgb, FieldTexts{}, file_picture);

    ScriptedForm scripted;
    const DisplayAndSource& pictures = scripted.form.pictures();
    scripted.open_answers.push_back(choose(path));
    scripted.click("Button5");
    QVERIFY(shown_errors().empty());
    // Runs twice: once after the load, and once after the revert that ends the first pass. Each
    // pass gives the window 20 ms of idle time first.
    for (const char* step : {"load", "revert"}) {
        idle_for(20);
        // The display must hold its own storage, an identical byte copy that does not count as
        // painted.
        QVERIFY2(!pictures.display().picture().shares_pixels_with(pictures.source().picture()), step);
        QVERIFY2(pictures.display().picture().pixel_bytes() == pictures.source().picture().pixel_bytes(), step);
        QVERIFY2(!pictures.display().picture().painted(), step);
        QCOMPARE(screen_difference(scripted.form, file_picture), QString());
        scripted.click("Button7");
        QVERIFY2(pictures.display().picture().pixel_bytes() == want.pixel_bytes(), step);
        QCOMPARE(difference(pictures.source().picture(), file_picture), QString());
        // This revert sets up the state the second pass checks.
        scripted.click("Button3");
    }
    QVERIFY(shown_errors().empty());
}

void CommandsTest::every_depth_shows_its_colours_data()
{
    // 24 and 32 bits are converted straight from their bytes; the others through the colour words.
    QTest::addColumn<int>("bits");
    // With masks the 32-bit picture carries explicit bit fields instead of the default layout.
    QTest::addColumn<bool>("masks");
    QTest::newRow("24 bits") << 24 << false;
    QTest::newRow("32 bits") << 32 << false;
    QTest::newRow("32 bits with masks") << 32 << true;
    QTest::newRow("16 bits") << 16 << false;
    QTest::newRow("8 bits") << 8 << false;
}

void CommandsTest::every_depth_shows_its_colours()
{
    QFETCH(int, bits);
    QFETCH(bool, masks);
    std::vector<TColor> palette;
    // The loop condition keeps the palette empty above 8 bits. Otherwise it gets 256 entries: i =
    // 2 gives rgb(2, 253, 74).
    for (std::uint32_t i = 0; bits <= 8 && i < 256; ++i) {
        palette.push_back(rgb(i, 255 - i, (i * 37) & 0xFF));
    }
    const BitFields bgr{0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0};
    Picture file_picture(37, 23, bits, palette, masks ? &bgr : nullptr);
    for (std::int32_t y = 0; y < 23; ++y) {
        for (std::size_t b = 0; b < file_picture.stride(); ++b) {
            // Every stored byte, padding included, takes an arbitrary 8-bit pattern: y = 1, b = 0
            // gives 76. At 8 bits these bytes are palette indices.
            file_picture.row(y)[b] = static_cast<std::uint8_t>(b * 13 + static_cast<std::size_t>(y) * 71 + 5);
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("depth.bmp"));
    save_bmp_file(file_picture, path.toStdString());

    ScriptedForm scripted;
    scripted.open_answers.push_back(choose(path));
    scripted.click("Button5");
    QVERIFY(shown_errors().empty());
    // The loaded display keeps the file's depth.
    QCOMPARE(scripted.form.pictures().display().picture().bits(), bits);
    QCOMPARE(screen_difference(scripted.form, file_picture), QString());
}

void CommandsTest::cancelled_load_makes_the_display_the_source()
{
    ScriptedForm scripted;
    // The cancelled load makes the transformed display the new source. Later transforms start from
    // it, and revert returns to it.
    scripted.open_answers.push_back(cancel());
    scripted.click("Button1");
    const Picture transformed = scripted.form.pictures().display().picture();
    scripted.click("Button5");
    QVERIFY(shown_errors().empty());
    QCOMPARE(difference(scripted.form.pictures().source().picture(), transformed), QString());

    scripted.click("Button7");
    QCOMPARE(difference(scripted.form.pictures().display().picture(),
                        core_transform(Scheme::by_rgb, FieldTexts{}, transformed)),
             QString());
    scripted.click("Button3");
    QCOMPARE(difference(scripted.form.pictures().display().picture(), transformed), QString());
}

void CommandsTest::failed_loads_change_nothing_data()
{
    // The file is written only for the second row, so the first row's load meets a missing file.
    QTest::addColumn<QByteArray>("content");  // empty: the file is not created
    QTest::addColumn<QString>("message_start");

    QTest::newRow("missing file") << QByteArray() << QStringLiteral("ファイル ");
    QTest::newRow("text named .bmp") << QByteArray("just some text, not a picture\n")
                                     << QString::fromUtf8(kInvalidBitmapMessage);
}

void CommandsTest::failed_loads_change_nothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message_start);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.bmp"));
    // The QFile closes at the end of this block, so the bytes are on disk before the load.
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    ScriptedForm scripted;
    scripted.open_answers.push_back(choose(path));
    scripted.click("Button1");
    const Picture transformed = scripted.form.pictures().display().picture();
    scripted.click("Button5");

    QCOMPARE(shown_errors().size(), std::size_t{1});
    QVERIFY2(shown_errors()[0].text.startsWith(message_start), qPrintable(shown_errors()[0].text));
    if (content.isEmpty()) {
        // Only the missing-file message is required to name the path.
        QVERIFY2(shown_errors()[0].text.contains(path), qPrintable(shown_errors()[0].text));
    }
    // The command ended at the read: the transformed picture did not become the source.
    QCOMPARE(difference(scripted.form.pictures().display().picture(), transformed), QString());
    QCOMPARE(difference(scripted.form.pictures().source().picture(), sample_picture()), QString());
}

void CommandsTest::names_the_window_would_wait_on_are_refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe, no writer") << QStringLiteral("fifo");
    QTest::newRow("named pipe holding a picture") << QStringLiteral("fifo with data");
    QTest::newRow("device") << QStringLiteral("/dev/null");
}

void CommandsTest::names_the_window_would_wait_on_are_refused()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // For the device row the path is "/dev/null" itself.
    QString path = kind;
    int held = -1;  // the test's own end of the pipe
    if (kind.startsWith(QLatin1String("fifo"))) {
        path = dir.filePath(QStringLiteral("pipe.bmp"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    if (kind == QLatin1String("fifo with data")) {
        // Open for both directions, so the pipe has a writer and holds a whole picture.
        held = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(held >= 0);
        QFile sample(QStringLiteral(VOSPERA_SAMPLE_BMP));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QByteArray head = sample.read(4096);
        QCOMPARE(::write(held, head.constData(), std::size_t(head.size())), ssize_t(head.size()));
    }
    // Should the window wait on the pipe after all, after some seconds a writer comes and leaves at
    // once, or the test's own end is closed: the load then meets the end of the data, and the test
    // fails instead of hanging.
    std::atomic<bool> returned{false};
    std::thread rescuer([&] {
        // Polls every 10 ms, at most 300 times (about three seconds), and stops early once the
        // load has returned.
        for (int i = 0; i < 300 && !returned; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (returned || !kind.startsWith(QLatin1String("fifo"))) {
            return;
        }
        // A non-blocking write-only open of a FIFO succeeds only while someone has it open for
        // reading, which here can only be the window.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
        if (held >= 0) {
            ::close(std::exchange(held, -1));
        }
    });

    ScriptedForm scripted;
    scripted.open_answers.push_back(choose(path));
    scripted.click("Button1");
    const Picture transformed = scripted.form.pictures().display().picture();
    scripted.click("Button5");
    // Set only after the click has returned, so the rescuer acts only while the window is still
    // inside the load.
    returned = true;
    rescuer.join();  // after it, `held` is the test's alone again
    if (held >= 0) {
        ::close(held);
    }

    // Built by the same message functions the window uses, from the encoded path and the text of
    // EWOULDBLOCK, for all three rows.
    const QString want = QString::fromStdString(
        error_box_text(open_error_message(QFile::encodeName(path).toStdString(), std::strerror(EWOULDBLOCK))));
    QCOMPARE(shown_errors().size(), std::size_t{1});
    QCOMPARE(shown_errors()[0].text, want);
    QCOMPARE(difference(scripted.form.pictures().display().picture(), transformed), QString());
    QCOMPARE(difference(scripted.form.pictures().source().picture(), sample_picture()), QString());
}

void CommandsTest::saves_the_window_would_wait_on_are_refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe, no reader") << QStringLiteral("fifo");
    QTest::newRow("named pipe, a reader that never reads") << QStringLiteral("fifo with reader");
    QTest::newRow("device") << QStringLiteral("/dev/null");
}

// A save into a named pipe waits for a reader, and then for it to read: the window refuses such
// names with the create error instead of freezing.
void CommandsTest::saves_the_window_would_wait_on_are_refused()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = kind;
    int held = -1;  // the test's own end of the pipe
    if (kind.startsWith(QLatin1String("fifo"))) {
        path = dir.filePath(QStringLiteral("pipe.bmp"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    if (kind == QLatin1String("fifo with reader")) {
        // A non-blocking reader that exists but never reads, so a writer could open the pipe and
        // then fill it.
        held = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(held >= 0);
    }
    // Should the window wait after all, after some seconds a reader comes and drains the pipe,
    // so the test fails instead of hanging.
    std::atomic<bool> returned{false};
    std::thread rescuer([&] {
        for (int i = 0; i < 300 && !returned; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (returned || !kind.startsWith(QLatin1String("fifo"))) {
            return;
        }
        // Uses the test's reader, or opens one that blocks until a writer appears, then drains
        // until end of data or until the save has returned.
        const int fd = held >= 0 ? held : ::open(QFile::encodeName(path).constData(), O_RDONLY);
        char buffer[65536];
        while (!returned && ::read(fd, buffer, sizeof buffer) > 0) {
        }
    });

    ScriptedForm scripted;
    scripted.save_answers.push_back(choose(path));
    scripted.click("Button4");
    returned = true;
    if (kind.startsWith(QLatin1String("fifo"))) {
        // Wakes a rescuer still blocked in its read, if the window did write.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    rescuer.join();
    if (held >= 0) {
        ::close(held);
    }

    const QString want = QString::fromStdString(
        error_box_text(create_error_message(QFile::encodeName(path).toStdString(), std::strerror(EWOULDBLOCK))));
    // All three rows expect the same create error, built from the encoded path and EWOULDBLOCK.
    QCOMPARE(shown_errors().size(), std::size_t{1});
    QCOMPARE(shown_errors()[0].text, want);
}

void CommandsTest::empty_file_keeps_image1_size()
{
    QTemporaryDir dir;
    const QString empty_path = dir.filePath(QStringLiteral("empty.bmp"));
    // A zero-byte file, created and closed at once.
    QFile(empty_path).open(QIODevice::WriteOnly);
    const QString saved_path = dir.filePath(QStringLiteral("saved.bmp"));

    ScriptedForm scripted;
    scripted.open_answers.push_back(choose(empty_path));
    scripted.save_answers.push_back(choose(saved_path));
    scripted.click("Button5");
    QVERIFY(shown_errors().empty());
    // Loading a zero-byte file succeeds with an empty picture, while Image1 and the display width
    // keep their previous size.
    QVERIFY(scripted.form.pictures().display().picture().empty());
    QCOMPARE(scripted.form.findChild<QWidget*>(QStringLiteral("Image1"))->size(), QSize(510, 637));
    QCOMPARE(scripted.form.pictures().display().width(), 510);

    scripted.click("Button4");
    QVERIFY(shown_errors().empty());
    // Saving the empty picture writes a file of zero bytes.
    QCOMPARE(QFileInfo(saved_path).size(), 0);
}

void CommandsTest::save_writes_the_picture_as_it_was_before_the_dialog()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // An existing file under the chosen name must be replaced without a question or an error.
    old.write("an older file, replaced without a question");
    old.close();

    ScriptedForm scripted;
    scripted.click("Button9");
    const Picture before_dialog = scripted.form.pictures().display().picture();
    // While the dialog is open the display picture changes; the copy taken before it is written.
    scripted.save_answers.push_back(choose(path, [&scripted] { scripted.click("Button8"); }));
    scripted.click("Button4");

    QVERIFY(shown_errors().empty());
    // The name is exactly "out": no extension is added.
    QVERIFY2(QFileInfo::exists(path), "no file under exactly the chosen name");
    QCOMPARE(difference(load_bmp_file(path.toStdString()), before_dialog), QString());
    // After the dialog the display is by_cmy of the sample, so the transform clicked inside the
    // dialog also started from the source.
    QCOMPARE(difference(scripted.form.pictures().display().picture(),
                        core_transform(Scheme::by_cmy, FieldTexts{}, sample_picture())),
             QString());
}

void CommandsTest::cancelled_save_writes_nothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bmp"));
    ScriptedForm scripted;
    scripted.save_answers.push_back(choose(path));
    scripted.click("Button4");
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray first_save = saved.readAll();
    saved.close();

    // A different picture, then a cancelled save: the dialog still holds the last name, and
    // nothing may be written under it or beside it.
    scripted.click("Button6");
    scripted.save_answers.push_back(cancel());
    scripted.click("Button4");
    // The empty script proves the cancelled dialog really ran.
    QVERIFY(scripted.save_answers.empty());
    QVERIFY(shown_errors().empty());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY2(saved.readAll() == first_save, "the cancelled save rewrote the last file");
    // Hidden entries are listed too, so a leftover temporary named ".out.bmp.XXXXXX" would show
    // here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("out.bmp")});
}

void CommandsTest::failures_stay_inside_the_handler_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("message_start");
    // The period is "10" in the load and save rows, so only the missing file or the missing folder
    // fails there.
    QTest::newRow("transform") << "Button1" << "abc" << QStringLiteral("''abc'' は整数ではありません.");
    QTest::newRow("load") << "Button5" << "10" << QStringLiteral("ファイル ");
    QTest::newRow("save") << "Button4" << "10" << QStringLiteral("ファイル ");
}

void CommandsTest::failures_stay_inside_the_handler()
{
    QFETCH(QString, button);
    QFETCH(QString, period);
    QFETCH(QString, message_start);
    QTemporaryDir dir;
    ScriptedForm scripted;
    scripted.open_answers.push_back(choose(dir.filePath(QStringLiteral("missing.bmp"))));
    scripted.save_answers.push_back(choose(dir.filePath(QStringLiteral("no such folder/out.bmp"))));
    scripted.set_text("Edit1", period);

    // A click from code, with no event behind it: the failure must be caught and shown by the
    // handler's own connection, since nothing may leave a slot.
    auto* const target = scripted.form.findChild<QPushButton*>(button);
    QVERIFY(target != nullptr);
    // QAbstractButton::click() emits the signal directly, with no mouse event and so no event
    // dispatch around it.
    target->click();

    QCOMPARE(shown_errors().size(), std::size_t{1});
    QVERIFY2(shown_errors()[0].text.startsWith(message_start), qPrintable(shown_errors()[0].text));
    QCOMPARE(shown_errors()[0].title, expected_title());
}

void CommandsTest::failed_save_is_reported_and_changes_nothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no such folder/out.bmp"));
    ScriptedForm scripted;
    scripted.click("Button6");
    const Picture transformed = scripted.form.pictures().display().picture();
    scripted.save_answers.push_back(choose(path));
    scripted.click("Button4");

    QCOMPARE(shown_errors().size(), std::size_t{1});
    // The message must begin with the quoted path, followed by the create text.
    QVERIFY2(shown_errors()[0].text.startsWith(QStringLiteral("ファイル \"") + path + QStringLiteral("\" を作成できません。")),
             qPrintable(shown_errors()[0].text));
    QCOMPARE(difference(scripted.form.pictures().display().picture(), transformed), QString());
    QCOMPARE(difference(scripted.form.pictures().source().picture(), sample_picture()), QString());
}

void CommandsTest::memory_exhaustion_is_reported_and_survived()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.bmp"));
    save_bmp_file(Picture(1000, 1000, 24), path.toStdString());

    ScriptedForm scripted;
    scripted.open_answers.push_back(choose(path));
    const std::size_t limit = picture_byte_limit();
    // Restored right after the click and before any check, so a failing comparison cannot leave
    // the lowered limit in place for later tests.
    set_picture_byte_limit(2'000'000);  // the sample fits, a 1000 × 1000 picture of 3 MB does not
    scripted.click("Button5");
    set_picture_byte_limit(limit);
    QCOMPARE(shown_errors().size(), std::size_t{1});
    QCOMPARE(shown_errors()[0].text, QStringLiteral("メモリが足りません."));
    QCOMPARE(difference(scripted.form.pictures().source().picture(), sample_picture()), QString());

    // The toolkit's own allocation failure takes the same road, from any event.
    class Exhausting : public QObject {
    public:
        // Throws from inside event delivery. Delivery through sendEvent must report it as a second
        // box and not end the test.
        bool event(QEvent*) override { throw std::bad_alloc(); }
    } exhausting;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&exhausting, &event);
    QCOMPARE(shown_errors().size(), std::size_t{2});
    QCOMPARE(shown_errors()[1].text, QStringLiteral("メモリが足りません."));

    scripted.click("Button1");
    // The window still works afterwards: a transform adds no box.
    QCOMPARE(shown_errors().size(), std::size_t{2});
}

void CommandsTest::close_button_closes_the_window()
{
    ScriptedForm scripted;
    scripted.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scripted.form));
    scripted.click("Button2");
    // Button2 hides the window.
    QVERIFY(!scripted.form.isVisible());

    scripted.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scripted.form));
    QApplication::setActiveWindow(&scripted.form);
    // After the window is shown again, Alt+F4 must hide it too.
    QTest::keyClick(&scripted.form, Qt::Key_F4, Qt::AltModifier);
    QVERIFY(!scripted.form.isVisible());
}

int run_commands_test(int argc, char** argv)
{
    // Installed before the class runs, so every box shown by any of its tests is captured. The
    // application object already exists, since main builds it first.
    record_error_boxes();
    CommandsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "commands_test.moc"
