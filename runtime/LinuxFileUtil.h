#pragma once

// File functions of the client-drive code that the platform layer builds on.

// Copies a regular file (data in blocks of 32000 bytes, the source's
// permission bits). False when the source cannot be read, the destination
// cannot be made or written, or both name the same file (left untouched).
bool Linux_CopyFile(const char* source, const char* destination, bool failIfExists);
bool Linux_DeleteFile(const char* path);
bool Linux_CreateDirectory(const char* path);  // mode 0755
bool Linux_RemoveDirectory(const char* path);  // empty directory only
