#pragma once

#include <string>

// The files of print jobs: made exclusively with mode 0600, never through a
// symbolic link, with names the host cannot turn into other paths.
namespace printfiles {

// A name that stays inside its folder: not empty, no "/", not "." or "..".
bool isPlainName(const std::string& name);
// The folder (made 0700 when missing) when it is a directory; folder is then set.
bool ensureFolder(const std::string& path, std::string& folder);
// Removes whatever stands under path in a private folder, then creates the file
// exclusively; the open descriptor, or -1 with error set.
int replaceExclusive(const std::string& path, int& error);
// The file name a save job writes: the base name of the host's target (after
// the last "/" or "\") without "..", else the job id and ".pdf".
std::string saveName(const std::string& target, const std::string& jobId);
// Creates folder/name exclusively, or, when that exists, "stem (1).ext",
// "stem (2).ext", ...; the open descriptor with path set, or -1 with error set.
int createUnique(const std::string& folder, const std::string& name, std::string& path, int& error);

}  // namespace printfiles
