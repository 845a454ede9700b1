// TfrmAbout ("About Orvex"): the program icon, the product name, its version and its
// web address, underlined while the mouse is over it and opened in the browser on a click.
#pragma once

#include <QDialog>

class QLabel;

namespace orvex::console {

inline constexpr const char* kProductUrl = "https://www.velkaro.example/orvex";

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent);
    QLabel* UrlLabel() const { return lblUrl_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* lblUrl_;
};

// The program's icon: an envelope, drawn so that no image file needs installing.
QIcon ProgramIcon();

}  // namespace orvex::console
