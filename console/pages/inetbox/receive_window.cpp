/*
 * Implements the PopMailView interface as a non-modal, always-on-top dialog that a synchronous
 * collection run drives. Open resets the labels and the per-message bar and shows the window;
 * SetInfo and SetProgress update it, and each of them pumps the event loop so the window repaints
 * and its Cancel button can be clicked mid-run. SetMailboxes starts a command by clearing the
 * cancelled flag and sizing the mailbox bar, and SetMailbox advances that bar and records the name
 * that failures are shown under. Cancel, Escape (through reject) and closing the window all set
 * cancelled_, which the caller reads through Cancelled and which silences ShowMessage.
 */
#include "console/pages/inetbox/receive_window.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <climits>

#include "console/pages/named_widget.h"

namespace orvex::console {

namespace {
// Narrows a 64-bit count to the int range QProgressBar takes: negatives become 0 and anything
// above INT_MAX becomes INT_MAX, so a 5000000000-byte message yields INT_MAX rather than a wrapped
// value.
int Clamped(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX)); }
}  // namespace

TfrmMsgForm::TfrmMsgForm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmMsgForm"));
    setWindowTitle(QStringLiteral("Receive Email"));
    // Non-modal: show() returns at once, so the run keeps the thread and the window stays usable
    // only through ProcessEvents.
    setModal(false);
    labCaption_ = Named<QLabel>("labCaption");
    QFont bold = labCaption_->font();
    bold.setBold(true);
    labCaption_->setFont(bold);
    labPopServer_ = Named<QLabel>("labPopServer");
    labPopServer_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labInfo_ = Named<QLabel>("labInfo");
    labComm_ = Named<QLabel>("labComm");
    prgMain_ = Named<QProgressBar>("prgMain");
    prgAll_ = Named<QProgressBar>("prgAll");
    // The labels show the run: the language files hold no text of theirs.
    for (QLabel* label : {labCaption_, labPopServer_, labInfo_, labComm_}) label->setProperty("vkRuntimeText", true);
    auto* btnCancel = Named<QPushButton>("btnCancel", QStringLiteral("Cancel"));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* titles = new QHBoxLayout;
    titles->addWidget(labCaption_);
    titles->addWidget(labPopServer_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(titles);
    all->addWidget(labInfo_);
    all->addWidget(labComm_);
    all->addWidget(prgMain_);
    all->addWidget(prgAll_);
    all->addLayout(buttons);
    setFixedWidth(380);
    // Gives prgAll a 0..1 range and a cleared cancelled state before any command sets the real
    // count.
    SetMailboxes(1);
}

void TfrmMsgForm::SetMailboxes(int count) {
    cancelled_ = false;
    mailbox_.clear();
    // A count of 0 gives a 0..0 range, which QProgressBar draws as a busy indicator.
    prgAll_->setRange(0, count);
    prgAll_->setValue(0);
}

void TfrmMsgForm::SetMailbox(int index, const QString& name) {
    mailbox_ = name;
    // index counts from 0, so the bar shows how many mailboxes were finished before this one.
    prgAll_->setValue(index);
}

void TfrmMsgForm::reject() {
    // The flag is set before the base call, so it is already true when the run checks Cancelled
    // after its next ProcessEvents returns.
    cancelled_ = true;
    QDialog::reject();
}

void TfrmMsgForm::closeEvent(QCloseEvent* event) {
    // Closing by the title bar counts as cancelling, the same as the Cancel button.
    cancelled_ = true;
    QDialog::closeEvent(event);
}

void TfrmMsgForm::Open(std::string_view caption, std::string_view popServer) {
    labCaption_->setText(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
    labPopServer_->setText(QString::fromUtf8(popServer.data(), static_cast<qsizetype>(popServer.size())));
    labInfo_->clear();
    labComm_->clear();
    prgMain_->setRange(0, 100);
    prgMain_->setValue(0);
    show();
    raise();
    // Pumps events so the window is drawn before the synchronous run goes on.
    ProcessEvents();
}

void TfrmMsgForm::SetInfo(std::string_view text) {
    labInfo_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    ProcessEvents();
}

void TfrmMsgForm::SetProgressMax(std::int64_t maximum) { prgMain_->setMaximum(Clamped(maximum)); }

void TfrmMsgForm::SetProgress(std::int64_t position) {
    // Capped at the current maximum because QProgressBar ignores a value outside its range; a
    // position past a too-small maximum then shows as a full bar.
    prgMain_->setValue(std::min(Clamped(position), prgMain_->maximum()));
    ProcessEvents();
}

bool TfrmMsgForm::IsVisible() const { return isVisible(); }

void TfrmMsgForm::Close() {
    hide();
    // Resets the bar so that it starts empty when shown again.
    prgMain_->setValue(0);
}

void TfrmMsgForm::ProcessEvents() {
    // repaint draws at once; processEvents then handles input, such as a click on Cancel.
    repaint();
    QApplication::processEvents();
}

void TfrmMsgForm::ShowMessage(std::string_view text) {
    // A cancelled run ends quietly: the failures it causes are the administrator's doing.
    if (cancelled_) return;
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // The mailbox name goes on its own line above the text; when no mailbox is set, or
    // SetMailboxes has cleared it, the text is shown alone.
    if (!mailbox_.isEmpty()) shown = mailbox_ + QLatin1Char('\n') + shown;
    // information() blocks until it is dismissed, so the run pauses once per failure.
    QMessageBox::information(parentWidget(), windowTitle(), shown);
}

}  // namespace orvex::console
