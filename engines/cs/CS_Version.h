#pragma once

#include <cstdint>

class CS_Channel;

// Version of a component class: major, minor, revision, build, each a signed
// 16-bit number. On the wire: four big-endian 16-bit values, major first.
class CS_Version {
public:
    CS_Version() = default;
    CS_Version(int16_t major, int16_t minor, int16_t revision, int16_t build)
        : m_major(major), m_minor(minor), m_revision(revision), m_build(build) {}
    CS_Version(const CS_Version& other) = default;
    CS_Version& operator=(const CS_Version& other) = default;
    virtual ~CS_Version();

    int16_t getMajor() const { return m_major; }
    int16_t getMinor() const { return m_minor; }
    int16_t getRevision() const { return m_revision; }
    int16_t getBuild() const { return m_build; }
    void set(const CS_Version& other) { *this = other; }

    // Lexicographic over major, minor, revision, build (signed).
    bool operator<(const CS_Version& other) const { return compare(other) < 0; }
    bool operator<=(const CS_Version& other) const { return compare(other) <= 0; }
    bool operator==(const CS_Version& other) const { return compare(other) == 0; }
    bool operator!=(const CS_Version& other) const { return compare(other) != 0; }
    bool operator>=(const CS_Version& other) const { return compare(other) >= 0; }
    bool operator>(const CS_Version& other) const { return compare(other) > 0; }

    // A null channel writes (reads) nothing.
    void write(CS_Channel* channel) const;
    void read(CS_Channel* channel);

private:
    int compare(const CS_Version& other) const;

    int16_t m_major = 0;
    int16_t m_minor = 0;
    int16_t m_revision = 0;
    int16_t m_build = 0;
};
