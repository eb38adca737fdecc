/*
 * Orders component versions and moves them over a channel; write() and read() must keep the same
 * field order, or the numbers land in the wrong fields.
 */
#include "CS_Version.h"

#include "CS_Channel.h"

CS_Version::~CS_Version() = default;

int CS_Version::compare(const CS_Version& other) const {
    const int16_t mine[4] = {m_major, m_minor, m_revision, m_build};
    const int16_t theirs[4] = {other.m_major, other.m_minor, other.m_revision, other.m_build};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] != theirs[i]) return mine[i] < theirs[i] ? -1 : 1;
    }
    return 0;
}

void CS_Version::write(CS_Channel* channel) const {
    if (channel == nullptr) return;
    channel->writeShort(m_major);
    channel->writeShort(m_minor);
    channel->writeShort(m_revision);
    channel->writeShort(m_build);
}

void CS_Version::read(CS_Channel* channel) {
    if (channel == nullptr) return;
    // Read all four before storing, so a short read leaves the version as it was.
    int16_t major = channel->readShort();
    int16_t minor = channel->readShort();
    int16_t revision = channel->readShort();
    int16_t build = channel->readShort();
    m_major = major;
    m_minor = minor;
    m_revision = revision;
    m_build = build;
}
