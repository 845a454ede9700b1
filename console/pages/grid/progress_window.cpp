/*
 * Shows a stay-on-top dialog with two labelled progress bars and drives it from a long command.
 * TvkProgress builds a fresh TfmProgress on every Open and holds it in a QPointer. Because the
 * dialog deletes itself on close, that pointer then turns null and every setter returns at once.
 * In together mode SetUpper moves the lower bar too.
 */
#include "console/pages/grid/progress_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

namespace orvex::console {

namespace {
QProgressBar* Bar(QWidget* parent, const char* name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    // Range 0..1 until Open sets the real maximums, so a bar shows 0% before then.
    bar->setRange(0, 1);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setMinimumWidth(320);
    return bar;
}
}  // namespace

TfmProgress::TfmProgress(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("fmProgress"));
    setWindowTitle(QStringLiteral("Progress"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* upperLabel = new QLabel(QStringLiteral("Progress"), this);
    upperLabel->setObjectName(QStringLiteral("lblProgress"));
    upper_ = Bar(this, "pbProgress");
    auto* lowerLabel = new QLabel(QStringLiteral("Total Progress"), this);
    lowerLabel->setObjectName(QStringLiteral("lblTotal"));
    lower_ = Bar(this, "pbTotal");
    for (QWidget* w : {static_cast<QWidget*>(upperLabel), static_cast<QWidget*>(upper_),
                       static_cast<QWidget*>(lowerLabel), static_cast<QWidget*>(lower_)})
        layout->addWidget(w);
}

TvkProgress::TvkProgress(const QString& name, QWidget* owner) : QObject(owner), owner_(owner) { setObjectName(name); }

TvkProgress::~TvkProgress() { Close(); }

void TvkProgress::Open(bool together, int upperMax, int lowerMax) {
    // Closing first means a second Open replaces the window instead of leaving the old one on
    // screen.
    Close();
    together_ = together;
    window_ = new TfmProgress(owner_->window());
    // A maximum of 0 would give the range 0..0, which QProgressBar draws as a busy bar instead of
    // a percentage.
    window_->Upper()->setMaximum(std::max(upperMax, 1));
    window_->Lower()->setMaximum(std::max(together ? upperMax : lowerMax, 1));
    // The size must be final before centring: the frame's centre is moved onto the owner window's
    // centre, and its top-left becomes the position.
    window_->adjustSize();
    QRect frame = window_->frameGeometry();
    frame.moveCenter(owner_->window()->frameGeometry().center());
    window_->move(frame.topLeft());
    window_->show();
    window_->repaint();
}

void TvkProgress::SetUpper(int position) {
    if (!window_) return;
    // Example: with maximum 4, position 0 shows 1 (25%), 2 shows 50% and 9 is held at 4.
    window_->Upper()->setValue(std::min(std::max(position, 1), window_->Upper()->maximum()));
    window_->Upper()->repaint();
    if (together_) SetLower(position);
}

void TvkProgress::SetLower(int position) {
    if (!window_) return;
    window_->Lower()->setValue(std::min(std::max(position, 1), window_->Lower()->maximum()));
    window_->Lower()->repaint();
}

void TvkProgress::SetLowerMax(int max) {
    if (window_) window_->Lower()->setMaximum(std::max(max, 1));
}

void TvkProgress::Close() {
    if (window_) window_->close();
}

}  // namespace orvex::console
