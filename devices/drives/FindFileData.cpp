/*
 * Converts a directory entry and its attribute record to and from the channel's form. Writer and
 * reader have to keep the same field order, since nothing in the stream names a field: attributes,
 * three times, the size, then for an entry its two names. The record's fourth time is not sent, so
 * the reader fills it from the last write time.
 */
#include "drives/FindFileData.h"

#include <cstring>
#include <cwchar>

#include "CS_Channel.h"
#include "drives/DriveText.h"

FindFileData::FindFileData(const FileAttribData* record, const char* name, const char* alternateName) {
    clear();
    if (record == nullptr || name == nullptr || alternateName == nullptr) return;
    m_data = *record;
    drivetext::widenPrefix(name, m_fileName, kNameChars);
    drivetext::widenPrefix(alternateName, m_alternateFileName, kAlternateChars);
}

void FindFileData::clear() {
    std::memset(&m_data, 0, sizeof m_data);
    std::wmemset(m_fileName, 0, kNameChars);
    std::wmemset(m_alternateFileName, 0, kAlternateChars);
}

void FindFileData::Write(CS_Channel* channel) const {
    writeFileAttribData(channel, m_data);
    channel->writeUTF(m_fileName);
    channel->writeUTF(m_alternateFileName);
}

void FindFileData::Read(CS_Channel* channel) {
    readFileAttribData(channel, m_data);
    wchar_t* name = channel->readUTF();
    drivetext::copyCut(name, m_fileName, kNameChars);
    // The string is ours to free once its cut copy is in the field.
    CS_Channel::freeString(name);
    wchar_t* alternate = channel->readUTF();
    drivetext::copyCut(alternate, m_alternateFileName, kAlternateChars);
    CS_Channel::freeString(alternate);
}

void FindFileData::GetBCFILEAttribData(FileAttribData* destination) const {
    if (destination != nullptr) *destination = m_data;
}

void writeSystemTime(CS_Channel* channel, const SYSTEMTIME& t) {
    // The day of the week goes before the day of the month, as in the Windows structure.
    const int16_t fields[8] = {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                               t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
    for (int16_t v : fields) channel->writeShort(v);
}

void readSystemTime(CS_Channel* channel, SYSTEMTIME& t) {
    int16_t* fields[8] = {&t.wYear, &t.wMonth,  &t.wDayOfWeek, &t.wDay,
                          &t.wHour, &t.wMinute, &t.wSecond,    &t.wMilliseconds};
    for (int16_t* v : fields) *v = channel->readShort();
}

void writeFileAttribData(CS_Channel* channel, const FileAttribData& record) {
    channel->writeInt(static_cast<int32_t>(record.attributes));
    writeSystemTime(channel, record.creationTime);
    writeSystemTime(channel, record.lastAccessTime);
    writeSystemTime(channel, record.lastWriteTime);
    // High half first: a size of 0x100000005 goes out as 1, then 5.
    channel->writeInt(static_cast<int32_t>(static_cast<uint32_t>(record.size >> 32)));
    channel->writeInt(static_cast<int32_t>(static_cast<uint32_t>(record.size)));
}

void readFileAttribData(CS_Channel* channel, FileAttribData& record) {
    record.attributes = static_cast<uint32_t>(channel->readInt());
    readSystemTime(channel, record.creationTime);
    readSystemTime(channel, record.lastAccessTime);
    readSystemTime(channel, record.lastWriteTime);
    // Two statements fix the order of the reads. The unsigned casts keep a low half with its top
    // bit set from sign-extending over the high half.
    const uint32_t high = static_cast<uint32_t>(channel->readInt());
    const uint32_t low = static_cast<uint32_t>(channel->readInt());
    record.size = (static_cast<uint64_t>(high) << 32) | low;
    record.fourthTime = record.lastWriteTime;
}

// Bits above 25 have no drive letter and are masked off: 0x8000000C counts as 2.
int countDrives(uint32_t mask) { return __builtin_popcount(mask & 0x3FFFFFFu); }
