// TfrmHelp ("Orvex Help"): the help viewer, an HTML browser over the help folder with
// back, forward and contents; links between topics stay in it, web links open in the
// desktop's browser.
#pragma once

#include <QDialog>
#include <QUrl>

class QTextBrowser;
class QPushButton;

namespace orvex::console {

class TfrmHelp : public QDialog {
    Q_OBJECT
public:
    explicit TfrmHelp(QWidget* parent);

    void ShowPage(const QUrl& page);
    QTextBrowser* Browser() const { return brwHelp_; }

private:
    QTextBrowser* brwHelp_;
    QPushButton* btnBack_;
    QPushButton* btnForward_;
    QUrl home_;
};

}  // namespace orvex::console
