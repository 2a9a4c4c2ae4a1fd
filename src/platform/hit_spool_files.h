#pragma once
// What the SQLite hit spool (hit_spool_sqlite.cpp, built for every backend)
// needs from the file system and the process model; one implementation per
// backend (posix/hit_spool_posix.cpp, win/hit_spool_win.cpp). Paths are
// UTF-8, as SQLite takes them on every system.
#include <cstdint>
#include <string>

namespace gat::platform::spool_files {

// Makes the folders of a file path as needed (this user only) and checks its
// own folder: a real folder (not a link) of this user. False otherwise.
bool MakeParentFolders(const std::string& path);

enum class FileKind {
  kNew,       // missing (made now, this user only) or empty
  kFile,      // a plain file of this user with data; its first bytes read
  kNotPlain,  // a link, a folder, a device, another user's file: never opened
  kError,     // cannot be made, opened or read
};

// Opens path without following a link (creating it, this user only, when
// missing), sets its mode through the open descriptor and reads up to
// headerBytes of its start into header.
FileKind PrepareFile(const std::string& path, std::size_t headerBytes, std::string& header);

// A link (or anything but a plain file) at path is removed, never what it
// points to. For the journal files beside the spool.
void RemoveIfNotPlain(const std::string& path);

// Renames from to to, never replacing an existing to. False when from
// exists and could not be renamed.
bool RenameAside(const std::string& from, const std::string& to);

// Deletes the file; false when it exists and is still there.
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);

std::int64_t CurrentProcessId();
// True unless the process is known to have ended.
bool ProcessAlive(std::int64_t pid);

// Registers, once per process, what runs around a fork in the forking
// thread: prepare before, parent and child after it. Nothing where the
// system has no fork.
void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace gat::platform::spool_files
