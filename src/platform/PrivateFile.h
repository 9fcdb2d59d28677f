#pragma once
// platform/PrivateFile.h: writing a file that only its owner may read (mode 0600), such
// as the token file. On Windows the file would inherit the folder's permissions; here it
// is created, or brought back, to owner-only before anything is written into it.
//
// Safe from any thread; callers serialise writers of the same file.

#include <string>
#include <string_view>

// Replaces the file's contents with content. Throws std::runtime_error naming the file
// and the system's message when it cannot be written.
void WritePrivateFile(const std::string& path, std::string_view content);
