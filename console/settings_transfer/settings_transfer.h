// The File menu's settings commands: "Export Setting" writes a consistent copy of
// Mail.dat to an ".ovi" file while the services run; "Import Setting" stops the three
// services, asks, and replaces Mail.dat by such a file, only once the copy is complete
// and checked; "Import Setting of Version 4.00x" takes over the mailbox directory of an
// ".ov4" file. Outcomes are shown in message boxes with the language's texts; after an
// import every page shows the database anew.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace orvex {
class TvkMailServer;
}

namespace orvex::console {

class TvkLang;

class SettingsTransfer : public QObject {
    Q_OBJECT
public:
    // stopServices stops the three services, raising an error when one cannot be stopped;
    // reloadPages makes every page show the database anew after an import.
    SettingsTransfer(QWidget* window, TvkMailServer& store, TvkLang& la, std::function<void()> stopServices,
                     std::function<void()> reloadPages);

    // The menu commands: each asks for its file with its dialog (dlgExport, dlgIn,
    // dlgImport), then runs the step below.
    void Export();
    void Import();
    void ImportVersion4();

    // What follows the dialog; each shows its outcome.
    bool ExportTo(const QString& file);
    bool ImportFrom(const QString& file);
    bool ImportVersion4From(const QString& file);

private:
    QString Text(const char* key, const char* fallback) const;
    // Runs the transfer; shows the text of `done`, or that of `failed` with the reason.
    bool Report(const std::function<void()>& transfer, const char* done, const char* failed);
    // A file dialog named name; empty when none is chosen.
    QString ChooseFile(const char* name, bool save, const QString& filter);

    QWidget* window_;
    TvkMailServer& store_;
    TvkLang& la_;
    std::function<void()> stopServices_;
    std::function<void()> reloadPages_;
};

}  // namespace orvex::console
