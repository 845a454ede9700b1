/*
 * Writes message text from the store to files outside its message directory: a private copy for
 * the desktop reader, a file the administrator chose to save to, and one ".eml" file per message
 * in an export. Each function reads the message with LoadMsgFile and writes it with WriteTextFile,
 * and failures come out as exceptions.
 */
#include "console/pages/mail/message_files.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <stdexcept>

#include "console/pages/text_file.h"
#include "store/file_util.h"
#include "store/mail_server.h"

namespace orvex::console {

QString WriteReaderCopy(TvkMailServer& store, const std::string& msgId) {
    // RuntimeLocation can be empty on some systems, hence the fallback to the cache directory.
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QString dir = base + QStringLiteral("/orvex-console");
    if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create " + dir.toStdString());
    // Restricts the directory to its owner, because it holds message text.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The name is fixed, so each opening replaces the previous copy.
    QString file = dir + QStringLiteral("/temp.eml");
    WriteTextFile(file.toStdString(), store.LoadMsgFile(msgId));
    return file;
}

QString CheckExportFolder(const QString& path) {
    QString folder = path.trimmed();
    QFileInfo info(folder);
    // access checks that this process's user may create files in the folder (write plus search),
    // which isDir alone does not tell; encodeName gives the path in the system's file-name
    // encoding.
    if (folder.isEmpty() || !info.isDir() || ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        throw std::runtime_error(path.toStdString() + " is not a directory!");
    return folder;
}

void SaveMessage(TvkMailServer& store, const std::string& msgId, const QString& file) {
    WriteTextFile(QFile::encodeName(file).toStdString(), store.LoadMsgFile(msgId));
}

void ExportMessage(TvkMailServer& store, const QString& folder, const std::string& msgId) {
    // The identifier becomes the file name, so it is checked before any path is built or anything
    // is written.
    if (!IsPlainFileName(msgId)) throw std::runtime_error("bad message identifier '" + msgId + "'");
    WriteTextFile(QDir(folder).filePath(QString::fromStdString(msgId + ".eml")).toStdString(), store.LoadMsgFile(msgId));
}

}  // namespace orvex::console
