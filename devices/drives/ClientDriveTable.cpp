/*
 * Maps drive letters onto local folders and translates paths both ways between the host's
 * drive-letter form and the local form. One table per process is built on first use by instance(),
 * which fills it from the environment through addDrive(); later lookups go through drive(), which
 * accepts only a letter whose slot is present. resolve() vets a client path before handing out a
 * local one, and toClientPath() goes back by matching the local path against the drive's folder.
 * The list functions split on semicolons and lean on these two.
 */
#include "drives/ClientDriveTable.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "drives/DriveText.h"

namespace {

// Must equal the length of m_drives: addDrive() checks an index against it before using it as a
// subscript.
constexpr int kLetters = 26;
constexpr uint32_t kDefaultFlags = 19;
constexpr uint32_t kComponentLength = 256;
constexpr const wchar_t* kFileSystemName = L"NTFS";

std::unique_ptr<ClientDriveTable>& tableHolder() {
    static std::unique_ptr<ClientDriveTable> table;
    return table;
}

uint32_t g_serialCounter = ClientDriveTable::kFirstSerialNumber;

std::string& volumesOverride() {
    static std::string folder;
    return folder;
}

// Keeps errno as the caller left it: the back end reports the caller's error.
class ErrnoKeeper {
public:
    // Declare one before the first system call of a scope; the destructor then restores errno on
    // early returns too.
    ErrnoKeeper() : m_saved(errno) {}
    ~ErrnoKeeper() { errno = m_saved; }

private:
    int m_saved;
};

// Opening is a stricter test than looking for the name: a plain file or an unreadable folder fails
// as well.
bool canOpenFolder(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    closedir(dir);
    return true;
}

// Expects resolved paths. With folder "/mnt/a", the path "/mnt/ab/x" shares the prefix but
// continues with 'b' and so is outside. "/" needs its own case because "/etc" has no second slash
// after it.
bool isInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// UTF-8 never decodes to more characters than it has bytes, so size + 1 leaves room for the
// terminator. Text is cut where it stops converting.
std::wstring widen(const std::string& text) {
    std::vector<wchar_t> buffer(text.size() + 1);
    const size_t n = drivetext::widenPrefix(text.c_str(), buffer.data(), buffer.size());
    return std::wstring(buffer.data(), n);
}

}  // namespace

ClientDriveTable& ClientDriveTable::instance() {
    std::unique_ptr<ClientDriveTable>& table = tableHolder();
    if (!table) {
        table.reset(new ClientDriveTable());
        table->setDefaultDrives();
    }
    return *table;
}

// References obtained from instance() dangle after this. The volumes folder override is kept.
void ClientDriveTable::reset() {
    tableHolder().reset();
    g_serialCounter = kFirstSerialNumber;
}

ClientDriveTable& ClientDriveTable::resetEmpty() {
    reset();
    tableHolder().reset(new ClientDriveTable());
    return *tableHolder();
}

// Only the /media folder is tested, so the /run/media answer may name a folder that does not
// exist; setDefaultDrives() finds out when it opens it.
std::string ClientDriveTable::volumesFolder() {
    if (!volumesOverride().empty()) return volumesOverride();
    std::string user;
    if (const char* name = std::getenv("USER"); name != nullptr && *name != 0) {
        user = name;
    } else if (const struct passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr) {
        user = pw->pw_name;
    }
    // A slash in the user name would point the path at some other folder. The empty answer makes
    // setDefaultDrives() skip the volumes.
    if (user.empty() || user.find('/') != std::string::npos) return std::string();
    const std::string media = "/media/" + user;
    if (canOpenFolder(media)) return media;
    return "/run/media/" + user;
}

void ClientDriveTable::setVolumesFolderOverride(const std::string& folder) { volumesOverride() = folder; }

// With HOME set, home is C:, the root D: and volumes start at E:; without it the root takes C: and
// volumes start at D:.
void ClientDriveTable::setDefaultDrives() {
    ErrnoKeeper keep;
    m_mask = 0;
    int letter = 2;  // C:
    // An empty HOME would make the home drive a second root drive.
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != 0) {
        addDrive(letter, home, L"Client Home", kFileSystemName, 1, kDefaultFlags);
        // Moves on even if addDrive() refused the home folder, so the root's letter depends only
        // on whether HOME is set.
        ++letter;
    }
    addDrive(letter, std::string(), L"Client Root", kFileSystemName, 1, kDefaultFlags);
    ++letter;

    const std::string volumes = volumesFolder();
    if (volumes.empty()) return;
    DIR* dir = opendir(volumes.c_str());
    if (dir == nullptr) return;
    // The letter is checked before an entry is read, so volumes past Z: are ignored. Letters
    // follow the order in which readdir() delivers the names.
    while (letter < kLetters) {
        const struct dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        // Skips "." and ".." along with hidden names.
        if (name.empty() || name[0] == '.') continue;
        addDrive(letter, volumes + "/" + name, widen(name), kFileSystemName, 3, kDefaultFlags);
        // A refused entry, such as a plain file, still uses up its letter and leaves a gap in the
        // mask.
        ++letter;
    }
    closedir(dir);
}

// The slot and the mask change only after the checks pass, so a refused call leaves an earlier
// drive in place.
bool ClientDriveTable::addDrive(int index, const std::string& folder, const std::wstring& label,
                                const std::wstring& fileSystemName, int32_t type, uint32_t flags) {
    // Raised even for a call that is then refused, so serial numbers may have gaps but do not
    // repeat until reset().
    ++g_serialCounter;
    if (index < 0 || index >= kLetters) return false;
    // Without trailing slashes, folder + "/" + name has no double slash. "/mnt/usb/" is stored as
    // "/mnt/usb", and "/" becomes the empty string that stands for the root.
    std::string stored = folder;
    while (!stored.empty() && stored.back() == '/') stored.pop_back();
    if (!stored.empty() && (stored.size() > kFieldBytes || !canOpenFolder(stored))) return false;
    ClientDrive& d = m_drives[index];
    d.folder = stored;
    d.label = label.substr(0, kFieldBytes);
    d.fileSystemName = fileSystemName.substr(0, kFieldBytes);
    d.type = type;
    d.fileSystemFlags = flags;
    d.serialNumber = g_serialCounter;
    d.maximumComponentLength = kComponentLength;
    d.present = true;
    // Bit 0 is A:, so C: and D: together give 4 + 8 = 12.
    m_mask |= 1u << index;
    return true;
}

int ClientDriveTable::driveIndex(wchar_t letter) const {
    int index;
    if (letter >= L'A' && letter <= L'Z') {
        index = letter - L'A';
    } else if (letter >= L'a' && letter <= L'z') {
        index = letter - L'a';
    } else {
        return -1;
    }
    return m_drives[index].present ? index : -1;
}

// Only the first character counts; the rest of the path is not looked at. The pointer leads into
// the table and lives as long as it does.
const ClientDrive* ClientDriveTable::drive(const wchar_t* clientPath) const {
    if (clientPath == nullptr) return nullptr;
    const int index = driveIndex(clientPath[0]);
    return index < 0 ? nullptr : &m_drives[index];
}

// Leaves local empty for every answer but Ok.
ClientDriveTable::Resolution ClientDriveTable::resolve(const wchar_t* clientPath, std::string& local) const {
    ErrnoKeeper keep;
    local.clear();
    if (clientPath == nullptr || clientPath[0] == 0) return Resolution::NoDrive;
    std::string bytes;
    if (!drivetext::toUtf8(clientPath, bytes)) return Resolution::NoDrive;
    const ClientDrive* d = drive(clientPath);
    if (d == nullptr) return Resolution::NoDrive;
    // Anything but a colon after the letter would glue a name onto the folder.
    if (bytes.size() >= 2 && bytes[1] != ':') return Resolution::Escapes;

    // The letter and the colon take one byte each, so the components start at 2. "C:\a//b\."
    // yields "a" and "b".
    std::vector<std::string> components;
    size_t at = 2;
    while (at < bytes.size()) {
        size_t end = bytes.find_first_of("/\\", at);
        if (end == std::string::npos) end = bytes.size();
        std::string component = bytes.substr(at, end - at);
        at = end + 1;
        if (component.empty() || component == ".") continue;
        // Refused even where it would stay inside, as in "C:\a\..\b".
        if (component == "..") return Resolution::Escapes;
        components.push_back(std::move(component));
    }

    std::string path = d->folder;
    if (components.empty()) {
        local = path.empty() ? "/" : path;
        return Resolution::Ok;
    }
    // End offset of each step: "/mnt/u" with "a" and "bc" gives "/mnt/u/a/bc" and the ends 8 and
    // 11.
    std::vector<size_t> ends;
    for (const std::string& component : components) {
        path += '/';
        path += component;
        ends.push_back(path.size());
    }

    if (!d->folder.empty()) {
        char real[PATH_MAX];
        // The folder may itself be reached through a link, so resolved targets are compared with
        // its resolved form.
        if (realpath(d->folder.c_str(), real) == nullptr) return Resolution::Escapes;
        const std::string base = real;
        // Each existing step that is a link must still lead inside the folder;
        // below the first missing step nothing exists to be a link.
        for (size_t end : ends) {
            const std::string prefix = path.substr(0, end);
            struct stat st;
            // lstat() looks at the link itself, so a link with a missing target is still seen
            // here; realpath() then fails and the path is refused.
            if (lstat(prefix.c_str(), &st) != 0) break;
            if (!S_ISLNK(st.st_mode)) continue;
            if (realpath(prefix.c_str(), real) == nullptr) return Resolution::Escapes;
            if (!isInside(real, base)) return Resolution::Escapes;
        }
    }
    local = std::move(path);
    return Resolution::Ok;
}

// With folder "/mnt/u" on C:, "/mnt/u/docs/a.txt" becomes "C:\docs\a.txt", 13 characters. A size
// of 14 gets it written and 13 returned; a smaller size or a null buffer gets 14 back and nothing
// written.
uint32_t ClientDriveTable::toClientPath(const wchar_t* clientPath, const char* local, wchar_t* buffer,
                                        uint32_t size) const {
    const ClientDrive* d = drive(clientPath);
    if (d == nullptr || local == nullptr) return 0;
    const std::string path = local;
    const std::string& folder = d->folder;
    if (path.compare(0, folder.size(), folder) != 0) return 0;
    if (path.size() > folder.size() && path[folder.size()] != '/') return 0;
    // An empty folder is a prefix of everything, so relative paths must be turned away for the
    // root drive.
    if (folder.empty() && (path.empty() || path[0] != '/')) return 0;
    std::string client;
    client += static_cast<char>('A' + (clientPath[0] >= L'a' ? clientPath[0] - L'a' : clientPath[0] - L'A'));
    client += ':';
    for (size_t i = folder.size(); i < path.size(); ++i) client += path[i] == '/' ? '\\' : path[i];
    const std::wstring wide = widen(client);
    const uint32_t length = static_cast<uint32_t>(wide.size());
    if (buffer == nullptr || size < length + 1) return length + 1;
    drivetext::copyCut(wide.c_str(), buffer, size);
    return length;
}

namespace {

// Keeps empty entries, so "C:;;D:" gives three and positions match the list as written.
std::vector<std::wstring> splitList(const wchar_t* list) {
    std::vector<std::wstring> entries;
    std::wstring current;
    for (const wchar_t* p = list; *p != 0; ++p) {
        if (*p == L';') {
            entries.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    entries.push_back(current);
    return entries;
}

}  // namespace

// Entries that do not translate are dropped, so the answer can be true with an empty result.
bool ClientDriveTable::toLocalPathList(const wchar_t* clientPaths, std::string& localPaths) const {
    localPaths.clear();
    if (clientPaths == nullptr || clientPaths[0] == 0) return false;
    std::string local;
    for (const std::wstring& entry : splitList(clientPaths)) {
        if (!toLocalPath(entry.c_str(), local)) continue;
        localPaths += local;
        localPaths += ';';
    }
    return true;
}

// k counts all entries, including ones toLocalPathList() would drop.
uint32_t ClientDriveTable::selectDriveFromList(int k, const wchar_t* clientPaths, const char* local,
                                               wchar_t* buffer, uint32_t size) const {
    if (clientPaths == nullptr || k < 0) return 0;
    const std::vector<std::wstring> entries = splitList(clientPaths);
    if (static_cast<size_t>(k) >= entries.size()) return 0;
    return toClientPath(entries[static_cast<size_t>(k)].c_str(), local, buffer, size);
}

bool ClientDriveTable::getRootPath(const wchar_t* clientPath, std::string& root) const {
    const ClientDrive* d = drive(clientPath);
    if (d == nullptr) return false;
    root = d->folder.empty() ? "/" : d->folder;
    return true;
}

bool ClientDriveTable::getVolumeLabel(const wchar_t* clientPath, wchar_t* buffer, uint32_t size) const {
    const ClientDrive* d = drive(clientPath);
    if (d == nullptr) return false;
    drivetext::copyCut(d->label.c_str(), buffer, size);
    return true;
}

bool ClientDriveTable::getFileSystemName(const wchar_t* clientPath, wchar_t* buffer, uint32_t size) const {
    const ClientDrive* d = drive(clientPath);
    if (d == nullptr) return false;
    drivetext::copyCut(d->fileSystemName.c_str(), buffer, size);
    return true;
}

// An absent drive gives -1 here, but 0 in the numeric getters below.
int32_t ClientDriveTable::getDriveType(const wchar_t* clientPath) const {
    const ClientDrive* d = drive(clientPath);
    return d == nullptr ? -1 : d->type;
}

uint32_t ClientDriveTable::getVolumeSerialNumber(const wchar_t* clientPath) const {
    const ClientDrive* d = drive(clientPath);
    return d == nullptr ? 0 : d->serialNumber;
}

uint32_t ClientDriveTable::getMaximumComponentLength(const wchar_t* clientPath) const {
    const ClientDrive* d = drive(clientPath);
    return d == nullptr ? 0 : d->maximumComponentLength;
}

uint32_t ClientDriveTable::getFileSystemFlags(const wchar_t* clientPath) const {
    const ClientDrive* d = drive(clientPath);
    return d == nullptr ? 0 : d->fileSystemFlags;
}
