/*
 * Runs the File menu's export and import commands. Each public command gets a file from ChooseFile
 * and passes it to the matching To or From method. Export and Import go through Report, which runs
 * the transfer and shows either the done text or the failed text with the reason. Import stops the
 * services first and asks for confirmation, defaulting to No. After a successful import,
 * reloadPages_ makes the pages show the new database.
 */
#include "console/settings_transfer/settings_transfer.h"

#include <QFileDialog>
#include <QMessageBox>

#include "console/lang/lang.h"
#include "console/mainwindow/error_box.h"
#include "store/mail_server.h"

namespace orvex::console {

namespace {
// Besides filtering, this exact string selects the "ovi" default suffix in ChooseFile.
const QString kOrviFilter = QStringLiteral("Orvex Files (*.ovi)");

// The name goes through QFile::encodeName, so std::filesystem gets it in the local file-name
// encoding.
std::filesystem::path PathOf(const QString& file) { return std::filesystem::path(QFile::encodeName(file).toStdString()); }
}  // namespace

SettingsTransfer::SettingsTransfer(QWidget* window, TvkMailServer& store, TvkLang& la,
                                   std::function<void()> stopServices, std::function<void()> reloadPages)
    : QObject(window),
      window_(window),
      store_(store),
      la_(la),
      stopServices_(std::move(stopServices)),
      reloadPages_(std::move(reloadPages)) {}

// A key the language has no text for shows the fallback.
QString SettingsTransfer::Text(const char* key, const char* fallback) const {
    QString text = la_.GetMessageText(QString::fromLatin1(key));
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

QString SettingsTransfer::ChooseFile(const char* name, bool save, const QString& filter) {
    QFileDialog dialog(window_);
    dialog.setObjectName(QString::fromLatin1(name));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    // The kOrviFilter gets "ovi"; any other filter gets "ov4".
    dialog.setDefaultSuffix(filter == kOrviFilter ? QStringLiteral("ovi") : QStringLiteral("ov4"));
    // A cancelled dialog or an empty selection returns an empty string, which every caller treats
    // as cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

void SettingsTransfer::Export() {
    QString file = ChooseFile("dlgExport", true, kOrviFilter);
    if (!file.isEmpty()) ExportTo(file);
}

bool SettingsTransfer::Report(const std::function<void()>& transfer, const char* done, const char* failed) {
    try {
        transfer();
    } catch (const std::exception& e) {
        // Report passes each key as its own fallback, so without a language text the key is shown
        // as it is, e.g. "ExportFailed".
        QMessageBox::warning(window_, window_->windowTitle(),
                             Text(failed, failed) + QLatin1Char('\n') + QString::fromUtf8(e.what()));
        return false;
    }
    QMessageBox::information(window_, window_->windowTitle(), Text(done, done));
    return true;
}

bool SettingsTransfer::ExportTo(const QString& file) {
    return Report([&] { store_.ExportSettings(PathOf(file)); }, "Exported", "ExportFailed");
}

void SettingsTransfer::Import() {
    // When Guarded returns false for the stop, the import ends before any file is asked for.
    if (!Guarded(window_, stopServices_)) return;
    // Cancelling leaves the services stopped: the administrator starts them again.
    QString file = ChooseFile("dlgIn", false, kOrviFilter);
    if (file.isEmpty()) return;
    // Everything is replaced, and mail received since the export is no longer listed.
    if (QMessageBox::question(window_, window_->windowTitle(), la_.GetMessageText(QStringLiteral("ImportAsk")),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    ImportFrom(file);
}

bool SettingsTransfer::ImportFrom(const QString& file) {
    bool imported = Report(
        [&] {
            // The open database is closed before ImportSettings replaces it.
            store_.CloseDatabase();
            store_.ImportSettings(PathOf(file));
        },
        "Imported", "ImportFailed");
    // What the pages show is the old database's: a Save would write it back.
    if (imported) reloadPages_();
    return imported;
}

void SettingsTransfer::ImportVersion4() {
    QString file = ChooseFile("dlgImport", false, QStringLiteral("Orvex 4.00x Setting Files (*.ov4)"));
    if (!file.isEmpty()) ImportVersion4From(file);
}

bool SettingsTransfer::ImportVersion4From(const QString& file) {
    // Errors are handled by Guarded instead of Report, and the pages are reloaded only on success.
    if (!Guarded(window_, [&] { store_.ImportVersion4Settings(PathOf(file)); })) return false;
    QMessageBox::information(window_, window_->windowTitle(), Text("Imported", "Imported"));
    reloadPages_();
    return true;
}

}  // namespace orvex::console
