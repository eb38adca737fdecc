/*
 * Holds an INI profile as an ordered vector of sections, each with an ordered vector of items.
 * Load appends parsed lines to this model, the Get and Put methods find entries by linear search,
 * and Save renders the model to text and swaps it in by rename. Free-text lines travel through as
 * verbatim items, so they keep their place among the keys. Lookups answer pointers into the
 * vectors, which hold until the next append.
 */
#include "LinuxProfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

[[noreturn]] void assertionFailed(const char* text) {
    std::fprintf(stderr, "Assertion failed: %s (LinuxProfile)\n", text);
    std::fflush(stderr);
    std::abort();
}

#define PROFILE_ASSERT(cond)                 \
    do {                                     \
        if (!(cond)) assertionFailed(#cond); \
    } while (0)

// Compares with a fixed set, so neither the locale nor a negative char value affects the result.
bool isProfileSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Works on the half-open range [begin, end); a blank range shrinks to begin == end and gives an
// empty string.
std::string trimmed(const std::string& s, size_t begin, size_t end) {
    while (begin < end && isProfileSpace(s[begin])) ++begin;
    while (end > begin && isProfileSpace(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Creates a new file next to `path` with a name nobody else holds; answers its
// descriptor and name, or -1.
int createSibling(const std::string& path, std::string* tempPath) {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd() ^ static_cast<uint64_t>(::getpid()));
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + ".";
        // The -1 leaves out the array's terminator, so the index runs from 0 to 61.
        for (int i = 0; i < 8; ++i) name += kChars[gen() % (sizeof(kChars) - 1)];
        name += ".tmp";
        // O_EXCL fails on a name that exists, even as a symbolic link. Sharing the target's
        // directory lets Save rename within one file system.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            *tempPath = name;
            return fd;
        }
        // Just a name clash is worth another try; an error such as a missing directory would come
        // back with the next name too.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

LinuxProfile::LinuxProfile() = default;

LinuxProfile::~LinuxProfile() = default;

const LinuxProfile::Section* LinuxProfile::findSection(const char* name) const {
    for (const Section& s : m_sections)
        if (strcasecmp(s.name.c_str(), name) == 0) return &s;
    return nullptr;
}

LinuxProfile::Section* LinuxProfile::findSection(const char* name) {
    return const_cast<Section*>(static_cast<const LinuxProfile*>(this)->findSection(name));
}

// Verbatim items have an empty key, so without the flag test a lookup of "" would answer a comment
// line.
const LinuxProfile::Item* LinuxProfile::findItem(const Section& section, const char* key) {
    for (const Item& item : section.items)
        if (!item.verbatim && strcasecmp(item.key.c_str(), key) == 0) return &item;
    return nullptr;
}

LinuxProfile::Item* LinuxProfile::findItem(Section& section, const char* key) {
    return const_cast<Item*>(findItem(static_cast<const Section&>(section), key));
}

bool LinuxProfile::GetString(const char* strSection, const char* strKey, const char* strDefault,
                             std::string* pBuffer) const {
    PROFILE_ASSERT(strSection != NULL);
    PROFILE_ASSERT(strKey != NULL);
    PROFILE_ASSERT(pBuffer != NULL);
    if (const Section* section = findSection(strSection)) {
        if (const Item* item = findItem(*section, strKey)) {
            *pBuffer = item->value;
            return true;
        }
    }
    *pBuffer = strDefault ? strDefault : "";
    // Trims the default alone: a found value is answered as stored, already trimmed if it came
    // from Load.
    RemoveInvalidChars(*pBuffer);
    return false;
}

bool LinuxProfile::PutString(const char* strSection, const char* strKey, const char* strValue) {
    PROFILE_ASSERT(strSection != NULL);
    PROFILE_ASSERT(strKey != NULL);
    PROFILE_ASSERT(strValue != NULL);
    Section* section = findSection(strSection);
    if (!section) {
        m_sections.push_back(Section{false, strSection, {}});
        // Taken after push_back, which may move the sections to new memory.
        section = &m_sections.back();
    }
    if (Item* item = findItem(*section, strKey)) {
        item->value = strValue;
    } else {
        section->items.push_back(Item{false, strKey, strValue});
    }
    return true;
}

bool LinuxProfile::GetInt(const char* strSection, const char* strKey, int* pValue) const {
    PROFILE_ASSERT(pValue != NULL);
    std::string text;
    // The "0" default has no effect on the caller, since a missing key returns here before *pValue
    // is written.
    if (!GetString(strSection, strKey, "0", &text)) return false;
    // atoi semantics without its undefined behaviour on out-of-range text.
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    // strtoll saturates at its own limits, then this narrows to int: "99999999999" gives
    // 2147483647, "12abc" gives 12 and "abc" gives 0, still with a true result.
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *pValue = static_cast<int>(v);
    return true;
}

bool LinuxProfile::PutInt(const char* strSection, const char* strKey, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return PutString(strSection, strKey, text);
}

// The tail is cut first so that len is final before the shift. For "  ab " len becomes 4 and start
// 2, and memmove carries 3 bytes: "ab" and the terminator.
void LinuxProfile::RemoveInvalidChars(char* strBuffer) {
    PROFILE_ASSERT(strBuffer != NULL);
    size_t len = std::strlen(strBuffer);
    while (len > 0 && isProfileSpace(strBuffer[len - 1])) --len;
    strBuffer[len] = '\0';
    size_t start = 0;
    while (start < len && isProfileSpace(strBuffer[start])) ++start;
    if (start > 0) std::memmove(strBuffer, strBuffer + start, len - start + 1);
}

void LinuxProfile::RemoveInvalidChars(std::string& text) { text = trimmed(text, 0, text.size()); }

bool LinuxProfile::Load(const char* path) {
    // Added before the file is opened, so a failed load leaves an empty unnamed section behind,
    // which renders as nothing. A second Load adds another one.
    m_sections.push_back(Section{true, std::string(), {}});
    // An index rather than a pointer, because adding sections may reallocate the vector.
    size_t current = m_sections.size() - 1;
    if (!path) return false;
    FILE* f = std::fopen(path, "re");
    if (!f) return false;

    bool sawHeader = false;
    char* raw = nullptr;
    size_t rawCapacity = 0;
    ssize_t n;
    // Whole lines whatever their length, so a long value is never split into items.
    while ((n = ::getline(&raw, &rawCapacity, f)) >= 0) {
        std::string line = trimmed(std::string(raw, static_cast<size_t>(n)), 0, static_cast<size_t>(n));
        if (line.empty()) continue;
        // The first semicolon ends the part that can hold a header or key. "a=b;c" stores the
        // value "b", while ";x=1" has no usable part and is kept verbatim.
        size_t semicolon = line.find(';');
        size_t usable = semicolon == std::string::npos ? line.size() : semicolon;

        if (line[0] == '[') {
            // "[ Main ] x" opens section "Main" and drops the rest; "[]" is skipped and the
            // current section stays. Without a usable "]" the line is tried as a key, so "[x=1"
            // gives key "[x".
            size_t close = line.find(']', 1);
            if (close != std::string::npos && close < usable) {
                std::string name = trimmed(line, 1, close);
                if (!name.empty()) {
                    m_sections.push_back(Section{false, name, {}});
                    current = m_sections.size() - 1;
                    sawHeader = true;
                }
                continue;
            }
        }

        // Splits at the first "=", so "a=b=c" gives key "a" and value "b=c". A line with nothing
        // before the "=" is dropped.
        size_t equals = line.find('=');
        if (equals != std::string::npos && equals < usable) {
            std::string key = trimmed(line, 0, equals);
            if (!key.empty()) {
                m_sections[current].items.push_back(Item{false, key, trimmed(line, equals + 1, usable)});
            }
            continue;
        }

        m_sections[current].items.push_back(Item{true, std::string(), line});
    }
    std::free(raw);
    std::fclose(f);
    // A file of bare keys answers false, although its items have been added.
    return sawHeader;
}

// The blank line after a named section does not pile up over repeated saves, because Load skips
// empty lines.
std::string LinuxProfile::render() const {
    std::string out;
    for (const Section& section : m_sections) {
        if (!section.unnamed) out += "[" + section.name + "]\n";
        for (const Item& item : section.items) {
            if (item.verbatim) {
                out += item.value;
            } else {
                out += item.key;
                out += '=';
                out += item.value;
            }
            out += '\n';
        }
        if (!section.unnamed) out += '\n';
    }
    return out;
}

bool LinuxProfile::Save(const char* path) const {
    if (!path || !*path) return false;
    std::string target(path);
    std::string temp;
    int fd = createSibling(target, &temp);
    if (fd < 0) return false;

    struct stat old;
    // Carries the old file's permission bits over, since the rename puts a new inode in its place.
    // A first save keeps 0666 less the umask.
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        (void)::fchmod(fd, old.st_mode & 07777);
    }

    std::string text = render();
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    bool ok = writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    // close() stands first so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}
