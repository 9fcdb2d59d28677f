#pragma once
// platform/PrivateFile.h: writing a file that only its owner may read (mode 0600), such
// as the token file. On Windows the file would inherit the folder's permissions; here the
// new contents go into a temporary owner-only file beside it ("<path>.tmp"), which then
// replaces the file in one rename: a reader sees the old contents or the new, and a
// failed write (a full disk) leaves the old file as it was.
//
// Safe from any thread; callers serialise writers of the same file.

#include <string>
#include <string_view>

// Replaces the file's contents with content. Throws std::runtime_error naming the file
// and the system's message when it cannot be written; the file is then unchanged and no
// temporary file is left behind.
void WritePrivateFile(const std::string& path, std::string_view content);
