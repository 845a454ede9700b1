// A page of the main window: a frame created with the window and kept until the end,
// brought to the front by the navigation tree, which then calls ShowPage. A page owns
// its components for the language files (section frmMain_<page>_...).
#pragma once

#include <QFrame>

#include "console/pages/console_context.h"

class QLabel;

namespace orvex::console {

class ConsolePage : public QFrame {
    Q_OBJECT
public:
    // name: the page's instance name (fm0, fm8, ...); caption: its heading.
    ConsolePage(ConsoleContext& context, const QString& name, const QString& caption, QWidget* parent);

    // The page's show operation; the frame of a page not built yet only shows its heading.
    virtual void ShowPage() {}
    // Reads everything the page shows from the database again, dropping what it kept
    // (the database was replaced by a settings import).
    virtual void ReloadAll() { ShowPage(); }
    // Called after the language changed: texts the page set itself from the message file
    // take the new language's (the language file's captions are applied by then).
    virtual void LanguageChanged() {}

protected:
    ConsoleContext& context_;
    QLabel* lblTitle_;
};

}  // namespace orvex::console
