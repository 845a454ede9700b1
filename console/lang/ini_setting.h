// TvkIniSetting: one ini file, read once when made, written back after each change.
// The file is dir + "Setting.ini" for a blank name, the name itself when it is an
// absolute path, else dir + name. Every file error is swallowed: a read then gives its
// default and a write is lost, so a read-only data directory costs nothing but the write.
#pragma once

#include <QString>

#include "store/ini_file.h"

namespace orvex::console {

class TvkIniSetting {
public:
    TvkIniSetting(const QString& dir, const QString& fileName);

    static QString Resolve(const QString& dir, const QString& fileName, const QString& blankName);
    const QString& File() const { return file_; }

    QString ReadIni(const QString& section, const QString& key, const QString& defaultValue) const;
    void WriteIni(const QString& section, const QString& key, const QString& value);

private:
    QString file_;
    IniFile ini_;
};

}  // namespace orvex::console
