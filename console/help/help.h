// TvkHelp: opens a help topic (an HTML page of the help folder HelpFile in the data
// directory) in the console's help window. A missing folder or topic does nothing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace orvex::console {

class TfrmHelp;

class TvkHelp : public QObject {
    Q_OBJECT
public:
    TvkHelp(const QString& dataDir, QWidget* owner);

    // The folder of the pages, in the data directory: one per language.
    QString HelpFile = QStringLiteral("help");

    void ShowHelpTopic(const QString& topic);
    // F1 anywhere in the widget opens the topic.
    void AttachF1(QWidget* widget, const QString& topic);
    // The help window, once a topic was shown; nullptr before.
    TfrmHelp* Window() const;

private:
    QString dataDir_;
    QWidget* owner_;
    QPointer<TfrmHelp> window_;
};

}  // namespace orvex::console
