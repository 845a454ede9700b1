/*
 * Resolves a topic to a file under the data directory's HelpFile folder and shows it in one help
 * window, created on first use with owner as its parent; AttachF1 binds F1 in a widget's window to
 * the same call.
 */
#include "console/help/help.h"

#include <QDir>
#include <QFileInfo>
#include <QShortcut>

#include "console/help/help_window.h"

namespace orvex::console {

TvkHelp::TvkHelp(const QString& dataDir, QWidget* owner) : QObject(owner), dataDir_(dataDir), owner_(owner) {}

void TvkHelp::ShowHelpTopic(const QString& topic) {
    // A topic naming no existing file returns here, before any window is created.
    QFileInfo page(QDir(QDir(dataDir_).filePath(HelpFile)).filePath(topic));
    if (!page.isFile()) return;
    // QPointer becomes null if the window is destroyed, so a later topic makes a new one.
    if (!window_) window_ = new TfrmHelp(owner_);
    window_->ShowPage(QUrl::fromLocalFile(page.absoluteFilePath()));
}

TfrmHelp* TvkHelp::Window() const { return window_.data(); }

void TvkHelp::AttachF1(QWidget* widget, const QString& topic) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1), widget);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, topic] { ShowHelpTopic(topic); });
}

}  // namespace orvex::console
