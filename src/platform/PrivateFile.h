#pragma once
// platform/PrivateFile.h: writing a file in one step with the permissions it is to have:
// one that only its owner may read (mode 0600), such as the token file, or one that
// another program collects, such as an export. On Windows the file would inherit the
// folder's permissions; here the new contents go into a temporary file beside it
// ("<path>.tmp", created with the final mode), written out to the disk, which then
// replaces the file in one rename: a reader sees the old contents or the new, never a
// part, and a failed write (a full disk) leaves the old file as it was.
//
// Safe from any thread; callers serialise writers of the same file.

#include <string>
#include <string_view>

// Replaces the file's contents with content, the file getting exactly the permission bits
// mode (the process's file mode mask does not apply). Throws std::runtime_error naming the
// file and the system's message when it cannot be written; the file is then unchanged and
// no temporary file is left behind.
void ReplaceFile(const std::string& path, std::string_view content, unsigned mode);
// ReplaceFile readable and writable by its owner only (0600).
void WritePrivateFile(const std::string& path, std::string_view content);
