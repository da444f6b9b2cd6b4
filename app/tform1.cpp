// The main window: builds the controls at the layout's places, puts the sample into the display
// holder, and wires each button to its handler. The handlers hand the field texts and the two
// pictures to the core; the window itself holds no pixel logic.
#include "tform1.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QResource>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <string_view>

#include "application.h"
#include "form_controls.h"
#include "form_font.h"
#include "handler_guard.h"
#include "transform_button_places.h"
#include "picture_view.h"
#include "bmp_reader.h"
#include "bmp_writer.h"
#include "error.h"
#include "stripe_transform.h"

// The embedded sample lives in this static library; its registration must be pulled in by name.
static void register_sample_resource()
{
    Q_INIT_RESOURCE(resources);
}

namespace vospera {
namespace {

constexpr QSize kOuterSize(1503, 986);
constexpr int kLineStep = 8;
const char* const kSampleResource = ":/sample/portrait-510x637.bmp";

// The icon of the desktop entry, drawn for the sizes the desktop asks most.
QIcon application_icon()
{
    QIcon icon;
    for (const int size : {48, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/vospera-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace

// Brings Image1 and the scroll ranges up to date with the display picture when a handler ends,
// also when it ends by a failure after it changed the picture.
class TForm1::DisplayRefresh {
public:
    explicit DisplayRefresh(TForm1& form) : form_(form) {}
    // Runs while a failure unwinds the handler, so it must not throw: a failure of its own is
    // reported by itself.
    ~DisplayRefresh()
    {
        try {
            form_.follow_display();
        } catch (...) {
            report_current_failure();
        }
    }
    DisplayRefresh(const DisplayRefresh&) = delete;
    DisplayRefresh& operator=(const DisplayRefresh&) = delete;

private:
    TForm1& form_;
};

TForm1::TForm1(std::unique_ptr<FileDialog> open_dialog, std::unique_ptr<FileDialog> save_dialog, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    // The first window created is the main window.
    if (auto* const application = qobject_cast<VosperaApplication*>(QCoreApplication::instance());
        application != nullptr && application->main_window() == nullptr) {
        application->set_main_window(this);
    }
    setWindowTitle(QStringLiteral("Vospera （色RC・GM・BY 埋め尽くし）"));
    setFont(form_font(kFormFontPixels));
    setWindowIcon(application_icon());
    resize(kOuterSize);

    create_components();
    create_dialogs(std::move(open_dialog), std::move(save_dialog));
    set_tab_order();
    connect_handlers();
    load_sample();
    FormCreate();
    if (auto* const dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TForm1::prepare_display_storage_now);
    }
}

void TForm1::create_components()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_area_ = new QScrollArea(this);
    scroll_area_->setFrameShape(QFrame::NoFrame);
    scroll_area_->setFocusPolicy(Qt::NoFocus);
    // The content is as large as the viewport but never smaller than the scroll ranges, so a bar
    // shows exactly when its range exceeds the client area.
    scroll_area_->setWidgetResizable(true);
    scroll_area_->horizontalScrollBar()->setSingleStep(kLineStep);
    scroll_area_->verticalScrollBar()->setSingleStep(kLineStep);
    layout->addWidget(scroll_area_);

    QWidget* const c = new QWidget;
    content_ = c;
    // The parameter fields start with the texts the transform takes when none are given.
    const FieldTexts initial;
    Label2 = label(c, "Label2", {48, 19, 32, 19}, "周期");
    Edit1 = edit(c, "Edit1", {104, 16, 73, 27}, initial.period);
    Label1 = label(c, "Label1", {183, 19, 33, 19}, "pixel");
    Label4 = label(c, "Label4", {35, 59, 45, 19}, "ギャップ");
    Edit2 = edit(c, "Edit2", {104, 56, 73, 27}, initial.gap);
    Label3 = label(c, "Label3", {183, 59, 33, 19}, "pixel");
    Label6 = label(c, "Label6", {23, 104, 32, 19}, "信号");
    Label5 = label(c, "Label5", {69, 104, 58, 19}, "1 pixel /");
    Edit3 = edit(c, "Edit3", {143, 101, 73, 27}, "32");
    Edit3->setEnabled(false);
    Label13 = label(c, "Label13", {24, 147, 56, 19}, "色の太さ");
    Edit7 = edit(c, "Edit7", {104, 144, 73, 27}, initial.colour_width);
    Label12 = label(c, "Label12", {183, 147, 33, 19}, "pixel");
    Label11 = label(c, "Label11", {104, 190, 83, 19}, "background");
    Label8 = label(c, "Label8", {88, 215, 10, 19}, "R");
    Label9 = label(c, "Label9", {160, 215, 11, 19}, "G");
    Label10 = label(c, "Label10", {240, 215, 9, 19}, "B");
    Edit4 = edit(c, "Edit4", {56, 240, 73, 27}, initial.background_red);
    Edit5 = edit(c, "Edit5", {135, 240, 73, 27}, initial.background_green);
    Edit6 = edit(c, "Edit6", {214, 240, 73, 27}, initial.background_blue);
    create_transform_buttons(c);
    Button3 = button(c, "Button3", {71, 664, 137, 41}, "元に戻す");
    Button5 = button(c, "Button5", {71, 736, 155, 41}, "新規ファイル読み込み");
    Button4 = button(c, "Button4", {71, 792, 160, 41}, "save the image");
    Label7 = label(c, "Label7", {113, 839, 79, 14}, "bmpファイルのみ", kHintFontPixels);
    Button2 = button(c, "Button2", {69, 872, 137, 57}, "close");

    Image1 = new PictureView(pictures_.display(), c);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->move(344, 48);
    Image1->follow_holder();
    // Image2 only holds the source picture; its place and size play no part.
    Image2 = new PictureView(pictures_.source(), c);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(1000, 80, 105, 105);
    Image2->setVisible(false);

    scroll_area_->setWidget(content_);
    content_->setMinimumSize(scroll_range());

    // The close shortcut the system menu gives, also where no window manager provides it.
    auto* close_shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
    connect(close_shortcut, &QShortcut::activated, this, [this] { run_guarded([this] { Button2Click(); }); });
}

void TForm1::create_dialogs(std::unique_ptr<FileDialog> open_dialog, std::unique_ptr<FileDialog> save_dialog)
{
    OpenDialog1 = open_dialog ? open_dialog.release() : new QtFileDialog(QtFileDialog::Mode::open);
    SaveDialog1 = save_dialog ? save_dialog.release() : new QtFileDialog(QtFileDialog::Mode::save);
    OpenDialog1->setParent(this);
    SaveDialog1->setParent(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
}

void TForm1::create_transform_buttons(QWidget* content)
{
    for (const TransformButtonPlace& place : kTransformButtonPlaces) {
        transform_buttons_[static_cast<std::size_t>(place.scheme)] =
            button(content, place.name, place.geometry, scheme_info(place.scheme).caption);
    }
}

void TForm1::set_tab_order()
{
    // The tab order numbers of the layout; Edit3 keeps its place but, being disabled, is never
    // visited. The first control in the order gets the focus at start.
    std::map<int, QWidget*> order = {{1, Button2}, {2, Edit1},  {3, Edit2},  {4, Edit3},
                                     {5, Button3}, {6, Button4}, {7, Button5}, {8, Edit4},
                                     {9, Edit5},   {10, Edit6},  {11, Edit7}};
    for (const TransformButtonPlace& place : kTransformButtonPlaces) {
        order.emplace(place.tab_order, transform_buttons_[static_cast<std::size_t>(place.scheme)]);
    }
    for (auto next = std::next(order.begin()); next != order.end(); ++next) {
        setTabOrder(std::prev(next)->second, next->second);
    }
    order.begin()->second->setFocus(Qt::OtherFocusReason);
}

void TForm1::connect_handlers()
{
    for (const SchemeInfo& info : scheme_table()) {
        connect_handler(transform_buttons_[static_cast<std::size_t>(info.scheme)],
                        [this, scheme = info.scheme] { TransformClick(scheme); });
    }
    connect_handler(Button3, [this] { Button3Click(); });
    connect_handler(Button5, [this] { Button5Click(); });
    connect_handler(Button4, [this] { Button4Click(); });
    connect_handler(Button2, [this] { Button2Click(); });
}

void TForm1::connect_handler(QAbstractButton* button, std::function<void()> handler)
{
    connect(button, &QAbstractButton::clicked, this, [handler = std::move(handler)] { run_guarded(handler); });
}

void TForm1::load_sample()
{
    register_sample_resource();
    // The sample is stored uncompressed in the executable: it is decoded where it lies, without a
    // copy of its megabyte.
    const QResource resource(QString::fromLatin1(kSampleResource));
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression) {
        throw_read_error();
    }
    pictures_.display().assign(decode_bmp(resource.data(), static_cast<std::size_t>(resource.size())));
    follow_display();
}

void TForm1::FormCreate()
{
    pictures_.take_sample();
}

QSize TForm1::scroll_range() const
{
    QSize range(0, 0);
    for (const QObject* child : content_->children()) {
        const auto* control = qobject_cast<const QWidget*>(child);
        if (control != nullptr && !control->isHidden()) {
            range = range.expandedTo(QSize(control->x() + control->width(), control->y() + control->height()));
        }
    }
    return range;
}

void TForm1::follow_display()
{
    Image1->follow_holder();
    content_->setMinimumSize(scroll_range());
}

void TForm1::run_transform(Scheme scheme)
{
    const DisplayRefresh refresh(*this);
    // The form's fields, by what each holds.
    const FieldTexts fields{.period = Edit1->text().toStdString(),
                            .gap = Edit2->text().toStdString(),
                            .background_red = Edit4->text().toStdString(),
                            .background_green = Edit5->text().toStdString(),
                            .background_blue = Edit6->text().toStdString(),
                            .colour_width = Edit7->text().toStdString()};
    stripe_transform(scheme, fields, pictures_.display().width(), pictures_.display().height(),
                     pictures_.source().picture(), pictures_.display().picture());
}

void TForm1::TransformClick(Scheme scheme) { run_transform(scheme); }

void TForm1::Button3Click()
{
    const DisplayRefresh refresh(*this);
    pictures_.revert();
    prepare_display_when_idle();
}

void TForm1::prepare_display_when_idle()
{
    // After a load or a revert the display picture shares the source's pixels, and the first
    // transform would have to fault in storage of its own: many times the CPU of a later click on
    // a large picture. That storage is made once the window is idle (the event loop has nothing
    // left to do, the picture is shown), so the first click costs what any later one does.
    display_preparation_pending_ = true;
}

void TForm1::prepare_display_storage_now()
{
    if (!display_preparation_pending_) {
        return;
    }
    display_preparation_pending_ = false;
    try {
        pictures_.prepare_display_storage();
    } catch (const std::exception&) {
        // Memory ran short: nothing the user asked for failed, so nothing is shown. The next
        // transform needs the same memory and reports its lack.
    }
}

void TForm1::Button5Click()
{
    const DisplayRefresh refresh(*this);
    if (OpenDialog1->Execute(this)) {
        // A read failure ends the command here: both pictures stay as they were.
        // A name the window would wait on (a named pipe, a terminal) is refused with the open error.
        pictures_.display().assign(
            load_bmp_file(QFile::encodeName(OpenDialog1->FileName()).toStdString(), nullptr,
                          NonRegularFiles::refused));
    }
    // Also after a cancelled dialog: the display picture, transformed or not, becomes the source.
    pictures_.adopt_display();
    prepare_display_when_idle();
}

void TForm1::Button4Click()
{
    // The copy is taken before the dialog opens and released when the handler ends, however it ends.
    const Picture copy = pictures_.display().picture();
    if (SaveDialog1->Execute(this)) {
        // A name the window would wait on (a named pipe, a device) is refused with the create error.
        save_bmp_file(copy, QFile::encodeName(SaveDialog1->FileName()).toStdString(), NonRegularFiles::refused);
    }
}

void TForm1::Button2Click()
{
    close();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fit_outer_size();
}

void TForm1::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    fit_outer_size();
}

void TForm1::fit_outer_size()
{
    // The outer size counts the window manager's frame, which is known only once the window is
    // framed; without a window manager the client area takes the whole outer size.
    if (outer_size_fitted_) {
        return;
    }
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() > 0 || frame.height() > 0) {
        outer_size_fitted_ = true;
        resize(kOuterSize - frame);
    }
}

}  // namespace vospera
