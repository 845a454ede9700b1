/*
 * Wraps an IniFile loaded once from the resolved path. ReadIni falls back to the caller's default
 * for absent keys. WriteIni changes the value in memory and saves the whole file only when the
 * value differs, creating the file's folder first.
 */
#include "console/lang/ini_setting.h"

#include <QDir>
#include <QFileInfo>

namespace orvex::console {

TvkIniSetting::TvkIniSetting(const QString& dir, const QString& fileName)
    : file_(Resolve(dir, fileName, QStringLiteral("Setting.ini"))), ini_(IniFile::Load(file_.toStdString())) {}

QString TvkIniSetting::Resolve(const QString& dir, const QString& fileName, const QString& blankName) {
    // A blank or whitespace-only name gives dir/blankName. For example, " " becomes
    // dir/Setting.ini and "x.ini" becomes dir/x.ini.
    if (fileName.trimmed().isEmpty()) return QDir(dir).filePath(blankName);
    if (QFileInfo(fileName).isAbsolute()) return fileName;
    return QDir(dir).filePath(fileName);
}

QString TvkIniSetting::ReadIni(const QString& section, const QString& key, const QString& defaultValue) const {
    auto value = ini_.Value(section.toStdString(), key.toStdString());
    return value ? QString::fromStdString(*value) : defaultValue;
}

void TvkIniSetting::WriteIni(const QString& section, const QString& key, const QString& value) {
    auto old = ini_.Value(section.toStdString(), key.toStdString());
    // An unchanged value skips the disk write entirely.
    if (old && *old == value.toStdString()) return;
    ini_.SetValue(section.toStdString(), key.toStdString(), value.toStdString());
    try {
        // The folder is created first so that a data directory which does not exist yet does not
        // make the save fail.
        QDir().mkpath(QFileInfo(file_).absolutePath());
        ini_.Save(file_.toStdString());
    } catch (const std::exception&) {
        // A file that cannot be written keeps its old text; the value lives on in memory.
    }
}

}  // namespace orvex::console
