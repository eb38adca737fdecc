#pragma once

#include <string>
#include <vector>

// In-memory model of a Windows-style profile ("INI") file: named sections of
// key=value pairs, with comment and free-text lines kept verbatim. Section names and
// keys compare without regard to case; the first match in file order wins.
class LinuxProfile {
public:
    LinuxProfile();
    ~LinuxProfile();

    LinuxProfile(const LinuxProfile&) = delete;
    LinuxProfile& operator=(const LinuxProfile&) = delete;

    // True and *pBuffer := the value when section and key exist; otherwise *pBuffer :=
    // the trimmed default (empty when none) and false.
    bool GetString(const char* strSection, const char* strKey, const char* strDefault,
                   std::string* pBuffer) const;
    // Replaces the value of the first item with that key, or appends a new item.
    bool PutString(const char* strSection, const char* strKey, const char* strValue);

    // True and *pValue := the value as a decimal number when found; false and *pValue
    // untouched otherwise.
    bool GetInt(const char* strSection, const char* strKey, int* pValue) const;
    bool PutInt(const char* strSection, const char* strKey, int value);

    // Strips leading and trailing white space in place.
    static void RemoveInvalidChars(char* strBuffer);
    static void RemoveInvalidChars(std::string& text);

    // Appends the file's contents after what the profile holds; true when at least one
    // section header was read.
    bool Load(const char* path);
    // Writes the whole profile. The file is replaced atomically, so a failure part-way
    // leaves the previous file intact.
    bool Save(const char* path) const;

private:
    struct Item {
        bool verbatim;  // a whole line kept as it was read; no key
        std::string key;
        std::string value;
    };
    struct Section {
        bool unnamed;  // the leading section that holds lines before the first header
        std::string name;
        std::vector<Item> items;
    };

    const Section* findSection(const char* name) const;
    Section* findSection(const char* name);
    static const Item* findItem(const Section& section, const char* key);
    static Item* findItem(Section& section, const char* key);
    std::string render() const;

    std::vector<Section> m_sections;
};
