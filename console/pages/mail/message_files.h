// The Emails page's message files outside the message directory: the copy handed to the
// desktop's mail reader and the ".eml" files of an export. A file is named by its
// message identifier only when that is a plain file name.
#pragma once

#include <QString>
#include <string>

namespace orvex {
class TvkMailServer;
}

namespace orvex::console {

// Writes the message's text (LoadMsgFile) to "temp.eml" in the user's private runtime
// directory (else the cache directory), replacing it; returns its path. Throws.
QString WriteReaderCopy(TvkMailServer& store, const std::string& msgId);

// The chosen export folder, trimmed, when it is an existing directory this user may
// write into; else throws "<path> is not a directory!".
QString CheckExportFolder(const QString& path);

// Writes the message's text to the file, replacing it. Throws.
void SaveMessage(TvkMailServer& store, const std::string& msgId, const QString& file);

// Writes the message's text to <folder>/<msgId>.eml, replacing a file of that name.
// Throws on an identifier that is not a plain file name and on a write failure.
void ExportMessage(TvkMailServer& store, const QString& folder, const std::string& msgId);

}  // namespace orvex::console
