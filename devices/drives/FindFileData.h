#pragma once

#include <cstdint>

#include "FileAttribData.h"

class CS_Channel;

// One directory entry in the host's Windows form: an attribute record, the
// entry's name and its (always empty here) short name.
class FindFileData {
public:
    static constexpr int kNameChars = 260;
    static constexpr int kAlternateChars = 14;

    FindFileData() { clear(); }
    // Copies the record and widens both names, each cut to its field; any of
    // them missing leaves the entry cleared.
    FindFileData(const FileAttribData* record, const char* name, const char* alternateName);

    void clear();
    void Write(CS_Channel* channel) const;
    void Read(CS_Channel* channel);
    void GetBCFILEAttribData(FileAttribData* destination) const;

    const FileAttribData& attributes() const { return m_data; }
    const wchar_t* fileName() const { return m_fileName; }
    const wchar_t* alternateFileName() const { return m_alternateFileName; }

private:
    FileAttribData m_data;
    wchar_t m_fileName[kNameChars];
    wchar_t m_alternateFileName[kAlternateChars];
};

void writeSystemTime(CS_Channel* channel, const SYSTEMTIME& time);
void readSystemTime(CS_Channel* channel, SYSTEMTIME& time);
void writeFileAttribData(CS_Channel* channel, const FileAttribData& record);
void readFileAttribData(CS_Channel* channel, FileAttribData& record);
// Set bits among bits 0 to 25 of a drive mask.
int countDrives(uint32_t mask);
