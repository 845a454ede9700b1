// File helpers the message store and the settings transfer share: what may name a file
// inside a directory, and flushing a file or a directory entry to disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvex {

// True when the text names a file directly inside a directory: not empty, not "." or
// "..", no slash and no NUL.
bool IsPlainFileName(std::string_view name);

// Throws StoreError "<what> <file>: <system error text>".
[[noreturn]] void FailFile(const std::string& what, const std::filesystem::path& file, int error);

// fsync of the file's contents / of the directory (its entries: a rename or a new file).
// Both throw StoreError.
void SyncFile(const std::filesystem::path& file);
void SyncDirectory(const std::filesystem::path& dir);
// The same fsync of a directory, shared with the threads of this process that flush it
// at the same moment (SharedFlush): many new message files, one flush.
void SyncDirectoryShared(const std::filesystem::path& dir);

}  // namespace orvex
