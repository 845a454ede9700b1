/*
 * Builds the help dialog as a button row over a QTextBrowser. Back and Forward drive the browser's
 * history and are enabled only by its availability signals. Contents loads Welcome.htm from beside
 * the last page passed to ShowPage, and Close closes the dialog.
 */
#include "console/help/help_window.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace orvex::console {

TfrmHelp::TfrmHelp(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmHelp"));
    setWindowTitle(QStringLiteral("Orvex Help"));
    resize(640, 520);

    btnBack_ = new QPushButton(QStringLiteral("&Back"), this);
    btnBack_->setObjectName(QStringLiteral("btnBack"));
    btnForward_ = new QPushButton(QStringLiteral("&Forward"), this);
    btnForward_->setObjectName(QStringLiteral("btnForward"));
    auto* btnContents = new QPushButton(QStringLiteral("&Contents"), this);
    btnContents->setObjectName(QStringLiteral("btnContents"));
    auto* btnClose = new QPushButton(QStringLiteral("&Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    brwHelp_ = new QTextBrowser(this);
    brwHelp_->setObjectName(QStringLiteral("brwHelp"));
    brwHelp_->setOpenExternalLinks(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnBack_);
    buttons->addWidget(btnForward_);
    buttons->addWidget(btnContents);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(brwHelp_);

    // Both start disabled because the history is empty until the browser's signals report
    // otherwise.
    btnBack_->setEnabled(false);
    btnForward_->setEnabled(false);
    connect(btnBack_, &QPushButton::clicked, brwHelp_, &QTextBrowser::backward);
    connect(btnForward_, &QPushButton::clicked, brwHelp_, &QTextBrowser::forward);
    connect(brwHelp_, &QTextBrowser::backwardAvailable, btnBack_, &QPushButton::setEnabled);
    connect(brwHelp_, &QTextBrowser::forwardAvailable, btnForward_, &QPushButton::setEnabled);
    connect(btnContents, &QPushButton::clicked, this,
            [this] { brwHelp_->setSource(home_.resolved(QUrl(QStringLiteral("Welcome.htm")))); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
}

void TfrmHelp::ShowPage(const QUrl& page) {
    // home_ is replaced on each call, so Contents follows the latest topic shown rather than the
    // first.
    home_ = page;
    brwHelp_->setSource(page);
    // Raising and activating brings an already open window to the front on a repeated request.
    show();
    raise();
    activateWindow();
}

}  // namespace orvex::console
