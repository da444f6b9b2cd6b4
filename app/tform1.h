// The main window class: controls, dialogs, holders and the handlers of its buttons.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "file_dialog.h"
#include "picture_holder.h"
#include "colour_scheme.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace vospera {

class PictureView;

// The main window Form1: the parameter fields, the transform, revert, load, save and close
// buttons, and the display picture. Every handler calls one operation of the core; a failure ends
// the handler where it stands and is shown in the error box by the guard each button is
// connected through.
class TForm1 final : public QWidget {
    Q_OBJECT
public:
    // The dialogs default to the toolkit's own; tests hand in their own to answer them.
    explicit TForm1(std::unique_ptr<FileDialog> open_dialog = nullptr,
                    std::unique_ptr<FileDialog> save_dialog = nullptr, QWidget* parent = nullptr);

    // The two pictures, Image1's (display) and Image2's (source).
    const DisplayAndSource& pictures() const noexcept { return pictures_; }

    // The largest right and bottom edges of the visible controls: the scroll ranges.
    QSize scroll_range() const;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private slots:
    // The click handler of every transform button (Button1Click, Button6Click, …: the buttons of
    // transform_button_places.h), told the button's scheme.
    void TransformClick(Scheme scheme);
    void Button3Click();
    void Button5Click();
    void Button4Click();
    void Button2Click();

private:
    class DisplayRefresh;

    void create_components();
    void create_dialogs(std::unique_ptr<FileDialog> open_dialog, std::unique_ptr<FileDialog> save_dialog);
    void connect_handlers();
    void connect_handler(QAbstractButton* button, std::function<void()> handler);
    void create_transform_buttons(QWidget* content);
    void set_tab_order();
    void load_sample();
    void FormCreate();
    void run_transform(Scheme scheme);
    void prepare_display_when_idle();
    void prepare_display_storage_now();
    void follow_display();
    void fit_outer_size();

    DisplayAndSource pictures_;
    bool display_preparation_pending_ = false;
    bool outer_size_fitted_ = false;

    QScrollArea* scroll_area_ = nullptr;
    QWidget* content_ = nullptr;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLineEdit* Edit7 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    // Button1, Button6 … Button10, in the order of the scheme table.
    std::array<QPushButton*, std::tuple_size_v<SchemeTable>> transform_buttons_{};
    PictureView* Image1 = nullptr;
    PictureView* Image2 = nullptr;
    FileDialog* OpenDialog1 = nullptr;
    FileDialog* SaveDialog1 = nullptr;
};

}  // namespace vospera
