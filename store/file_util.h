// File helpers the message store and the settings transfer share: what may name a file
// inside a directory, flushing a file or a directory entry to disk, and opening files
// in a directory another account may write in.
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

// Opens `file` for appending where a less trusted account may write in its directory
// (root's commands in the install directory): a symbolic link at the name is never
// followed, an existing file is used only when it is a plain file with no other name
// (no hard link), and a missing one is created new (O_EXCL) with `mode`. Returns the
// descriptor (close-on-exec); throws StoreError naming the file.
int OpenForAppendNoFollow(const std::filesystem::path& file, unsigned mode);

// Creates `file` new for writing (O_EXCL, no link followed) with `mode`, after removing
// whatever had the name; throws StoreError naming the file.
int CreateNewNoFollow(const std::filesystem::path& file, unsigned mode);

}  // namespace orvex
