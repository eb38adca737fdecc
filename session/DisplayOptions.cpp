/*
 * Turns launch switches into session state in two steps. parseDisplayOptions() walks the argument
 * vector, settles the mode and the geometry and may have the desktop window made.
 * buildDisplayCapabilities() relies on those results, searches the joined command line through
 * OptionLine and fills the record from screens, window and switches. Both get screen data from
 * SessionDisplayInformation and carry on without it when none is installed.
 */
#include "DisplayOptions.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ClientSideCachedPassword.h"
#include "DisplayCapabilities.h"
#include "SessionDisplayInformation.h"
#include "Session_c.h"
#include "UTL_String.h"

namespace {

constexpr int32_t kMaxGeometrySize = 16384;
constexpr int32_t kMaxGeometryPosition = 32000;
constexpr size_t kMaxLayoutBytes = 259;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads blanks, one optional sign and digits, and stops at the first other character: "12x9" gives
// 12, and text without digits gives 0.
int32_t readNumber(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        // Clamped after each digit, so the 64-bit value cannot overflow however long the text is;
        // "-99999999999" ends as -2147483647.
        if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

std::string narrowOf(const wchar_t* text) {
    return text != nullptr ? UTL_String(text).getChars() : std::string();
}

SessionDisplayRect display0() {
    SessionDisplayRect r;
    if (SessionDisplayInformation* displays = SessionDisplayInformation::get()) displays->displayBounds(0, r);
    return r;
}

// "WxH" or "XxYxWxH"; false leaves the geometry as it is.
bool parseGeometry(const char* value, const SessionDisplayRect& display, int32_t geometry[4]) {
    // The option may be glued to its value, so "-geometry=800x600" arrives here as "=800x600".
    if (*value == '=') ++value;
    int32_t parts[4] = {0, 0, 0, 0};
    int count = 0;
    const char* p = value;
    parts[count++] = readNumber(p);
    while (count < 4 && (p = std::strpbrk(p, "xX")) != nullptr) {
        // Steps past the separator just found; otherwise strpbrk() would find the same one again.
        // "10x20x800x600" fills the four parts in order, and text after a fourth part is ignored.
        ++p;
        parts[count++] = readNumber(p);
    }
    if (count == 2) {
        // A size alone is limited to the display and centred: 800x600 on a 1920x1080 display lands
        // at 560, 240.
        const int32_t w = std::min(parts[0], display.w);
        const int32_t h = std::min(parts[1], display.h);
        if (w < 1 || h < 1) return false;
        geometry[0] = (display.w - w) / 2;
        geometry[1] = (display.h - h) / 2;
        geometry[2] = w;
        geometry[3] = h;
        return true;
    }
    // One or three numbers fit neither form and are refused.
    if (count < 4) return false;
    // A link can carry any value; one beyond these bounds would size the window and its store.
    if (parts[2] < 1 || parts[2] > kMaxGeometrySize || parts[3] < 1 || parts[3] > kMaxGeometrySize)
        return false;
    if (parts[0] < -kMaxGeometryPosition || parts[0] > kMaxGeometryPosition ||
        parts[1] < -kMaxGeometryPosition || parts[1] > kMaxGeometryPosition)
        return false;
    // Written only after every check passed, so a refused value leaves the caller's default
    // geometry whole.
    std::memcpy(geometry, parts, sizeof parts);
    return true;
}

}  // namespace

OptionLine::OptionLine(const std::string& line) : m_line(line) {
    // The remote program's arguments belong to it, not to the client.
    const size_t program = m_line.rfind("-r ", 0) == 0 ? 0 : m_line.find(" -r ");
    // "-mm 1 -r app -f" is cut to "-mm 1". A line that starts with "-r " has no blank in front of
    // it, hence the separate test, and becomes empty.
    if (program != std::string::npos) m_line.resize(program);
}

// Skips hits inside longer words and searches on from the next character. In "-mmx -mm 1" the hit
// at 0 is followed by "x" and rejected; the one at 5 counts, and 8 is returned.
size_t OptionLine::find(const char* option) const {
    const size_t n = std::strlen(option);
    for (size_t at = m_line.find(option); at != std::string::npos; at = m_line.find(option, at + 1)) {
        const bool starts = at == 0 || isBlank(m_line[at - 1]);
        const size_t end = at + n;
        const bool ends = end == m_line.size() || isBlank(m_line[end]);
        if (starts && ends) return end;
    }
    return std::string::npos;
}

// Looks only at the first whole-word occurrence of the option and expects the value exactly one
// character after it.
bool OptionLine::hasValue(const char* option, const char* value) const {
    const size_t end = find(option);
    if (end == std::string::npos || end >= m_line.size()) return false;
    const size_t n = std::strlen(value);
    if (m_line.compare(end + 1, n, value) != 0) return false;
    // The value must end where the word ends: "-mx 16" does not match the value "1", because "6"
    // follows.
    const size_t after = end + 1 + n;
    return after == m_line.size() || isBlank(m_line[after]);
}

bool OptionLine::number(const char* option, int32_t& value) const {
    const size_t end = find(option);
    // end + 1 is the first character of the number and has to exist: "-krm 5" has end 4 and length
    // 6 and passes, while "-krm " with length 5 does not.
    if (end == std::string::npos || end + 2 > m_line.size()) return false;
    value = readNumber(m_line.c_str() + end + 1);
    return true;
}

bool parseDisplayOptions(Session_c* session, const char* const* argv, int argc, const wchar_t* title) {
    if (session == nullptr) return false;
    const SessionDisplayRect display = display0();
    // The whole display is the default, and it stays when no geometry is given or the given one is
    // refused.
    session->geometry[0] = 0;
    session->geometry[1] = 0;
    session->geometry[2] = display.w;
    session->geometry[3] = display.h;

    const char* geometryValue = nullptr;
    bool geometryFound = false;
    if (argv != nullptr && argc > 0) {
        // Switches act in the order given, so a later one can override an earlier one: "-l -f"
        // ends with seamless off, "-f -l" with it on.
        for (int i = 0; i < argc; ++i) {
            const char* arg = argv[i];
            if (arg == nullptr) continue;
            if (strcasecmp(arg, "-f") == 0) {
                session->desktop = 1;
                session->seamless = 0;
            } else if (strcasecmp(arg, "-desktop") == 0) {
                // Plugin mode outranks this switch: after -plugin the desktop flag stays as it is,
                // though seamless is still cleared.
                if (!session->plugin) session->desktop = 1;
                session->seamless = 0;
            } else if (strcasecmp(arg, "-l") == 0) {
                session->seamless = 1;
            } else if (strcasecmp(arg, "-plugin") == 0) {
                if (!session->seamless) session->desktop = 0;
                session->plugin = 1;
            } else if (strcasecmp(arg, "-WinHandle") == 0) {
                // As the last argument, without a handle behind it, the switch changes nothing.
                if (i + 1 < argc && argv[i + 1] != nullptr) {
                    session->foreignWindow = std::strtoll(argv[i + 1], nullptr, 10);
                    session->seamless = 0;
                }
            } else if (std::strcmp(arg, "-kb") == 0) {
                if (i + 1 < argc && argv[i + 1] != nullptr) {
                    ++i;
                    arg = argv[i];
                    // Two limits apply: a text above kMaxLayoutBytes is ignored whole, while a
                    // shorter one is cut to kLayoutChars - 1 wide characters.
                    if (std::strlen(arg) <= kMaxLayoutBytes) {
                        std::wstring text = UTL_String(arg).getWideChars();
                        if (text.size() >= Session_c::kLayoutChars) text.resize(Session_c::kLayoutChars - 1);
                        session->layoutText = text;
                    }
                }
            }
            if (!geometryFound) {
                // Found anywhere in the argument, so the value may be glued on or be the next
                // argument. The first occurrence settles it, even if it has no value.
                const char* at = std::strstr(arg, "-geometry");
                if (at != nullptr) {
                    geometryFound = true;
                    const char* rest = at + std::strlen("-geometry");
                    if (*rest == '\0') {
                        if (i + 1 < argc && argv[i + 1] != nullptr) geometryValue = argv[++i];
                    } else {
                        geometryValue = rest;
                    }
                }
            }
        }
    }
    if (geometryValue != nullptr) parseGeometry(geometryValue, display, session->geometry);

    // A session presenting through a foreign window gets no window of its own.
    if (!session->seamless && session->window == nullptr && session->foreignWindow == 0) {
        if (SessionDisplayInformation* displays = SessionDisplayInformation::get()) {
            SessionDisplayRect rect{session->geometry[0], session->geometry[1], session->geometry[2],
                             session->geometry[3]};
            // Reached only while the session has no window, so parsing again does not replace an
            // existing one.
            session->window = displays->createDesktopWindow(rect, narrowOf(title));
        }
    }
    return true;
}

// A seamless session describes the screens themselves; any other describes one rectangle at the
// origin, the size of its window or geometry. The switches are then folded into the flag words.
void buildDisplayCapabilities(Session_c* session, const std::string& text, DisplayCapabilities& record) {
    if (session == nullptr) return;
    const OptionLine line(text);
    SessionDisplayInformation* displays = SessionDisplayInformation::get();
    if (session->seamless) {
        SessionDisplayRect d0;
        if (displays != nullptr) displays->displayBounds(0, d0);
        record.displayWidth = d0.w;
        record.displayHeight = d0.h;
        SessionDisplayRect usable;
        const bool haveUsable = displays != nullptr && displays->usableBounds(0, usable);
        if (haveUsable) {
            record.usableLeft = usable.x;
            record.usableTop = usable.y;
            // Widened to 64 bits before adding, so position plus size cannot overflow int32_t.
            record.usableRight = static_cast<int64_t>(usable.x) + usable.w;
            record.usableBottom = static_cast<int64_t>(usable.y) + usable.h;
        } else {
            record.usableLeft = 0;
            record.usableTop = 0;
            record.usableRight = d0.w;
            record.usableBottom = d0.h;
        }
        // On unless switched off: a missing -mm or "-mm 1" gives 1, while "-mm 0" or a bare -mm
        // gives 0.
        session->multiMonitor = (!line.has("-mm") || line.hasValue("-mm", "1")) ? 1 : 0;
        if (session->multiMonitor) {
            const int count = displays != nullptr ? displays->displayCount() : 1;
            session->displayCount = count;
            Session_c::Rect bounds{0, 0, 0, 0};
            // Starts with left and top at 32000 so that the first rectangle sets them; bounds
            // starts at zero instead and therefore always includes the origin.
            Session_c::Rect usableBounds{32000, 32000, 0, 0};
            // Grows r to cover d: a display at x 1920 with width 1280 moves the right edge to
            // 3200.
            auto widen = [](Session_c::Rect& r, const SessionDisplayRect& d) {
                r.left = std::min(r.left, d.x);
                r.top = std::min(r.top, d.y);
                r.right = std::max(r.right, d.x + d.w);
                r.bottom = std::max(r.bottom, d.y + d.h);
            };
            for (int i = 0; i < count && displays != nullptr; ++i) {
                SessionDisplayRect d;
                if (!displays->displayBounds(i, d)) continue;
                widen(bounds, d);
                // Display 0 is left out here because it counts with its usable area, added after
                // the loop, and not with its full bounds.
                if (i > 0) widen(usableBounds, d);
            }
            if (haveUsable) widen(usableBounds, usable);
            session->displayBounds = bounds;
            session->usableBounds = usableBounds;
        } else {
            session->displayBounds = Session_c::Rect{0, 0, d0.w, d0.h};
            session->usableBounds = Session_c::Rect{
                static_cast<int32_t>(record.usableLeft), static_cast<int32_t>(record.usableTop),
                static_cast<int32_t>(record.usableRight), static_cast<int32_t>(record.usableBottom)};
        }
    } else {
        // Starting from the geometry gives w and h a size even when there is no desktop window to
        // measure.
        int32_t w = session->geometry[2];
        int32_t h = session->geometry[3];
        if (session->desktop && session->window != nullptr && displays != nullptr)
            displays->windowSize(session->window, w, h);
        record.displayWidth = w;
        record.displayHeight = h;
        record.usableLeft = 0;
        record.usableTop = 0;
        record.usableRight = w;
        record.usableBottom = h;
        session->displayBounds = Session_c::Rect{0, 0, w, h};
        session->usableBounds = session->displayBounds;
    }

    record.recordSize = 24;
    // The two lowest bits of the constant are clear, so adding 3 just sets them: 0x2000237 for a
    // seamless session.
    record.windowFlags = 0x2000234 + (session->seamless ? 3 : 0);
    record.capabilityLevel = 2;
    record.capabilityFlags = 0x240;
    if (ClientSideCachedPassword* store = session->getCredentialStore()) {
        if (store->transformsData()) record.capabilityFlags |= 0x800;
        if (store->exists(session)) record.capabilityFlags |= 0x400;
    }

    // The bits an option contributes for the value "0", for "1", and for anything else, including
    // a missing option.
    struct Row {
        const char* option;
        uint64_t zero, one, otherwise;
    };
    const Row rows[] = {
        {"-bc", 0x4000, 0x401, 0}, {"-fb", 0, 0x1, 0x1},
        {"-lz", 0x8000, 0x100, 0}, {"-md", 0x40000, 0x200, 0},
        {"-qt", 0x10, 0, 0},       {"-so", 0x2, 0, session->seamless ? 0x2u : 0u},
        {"-ss", 0xc, 0x1, 0xc},    {"-cbs", 0, 0x1000, 0x1000},
    };
    uint64_t flags = 0;
    // Combined with OR because rows share bits; 0x1, for one, appears in three of them. With none
    // of these options a non-seamless session gets 0x1 | 0xc | 0x1000 = 0x100d, and a seamless one
    // 0x100f.
    for (const Row& row : rows) {
        if (line.hasValue(row.option, "0"))
            flags |= row.zero;
        else if (line.hasValue(row.option, "1"))
            flags |= row.one;
        else
            flags |= row.otherwise;
    }
    // Only the first -mx is read, so at most one of these four bits is set; any other value sets
    // none.
    if (line.hasValue("-mx", "8")) flags |= 0x20;
    if (line.hasValue("-mx", "16")) flags |= 0x40;
    if (line.hasValue("-mx", "24")) flags |= 0x80;
    if (line.hasValue("-mx", "32")) flags |= 0x20000;
    record.displayFlags = flags;

    record.capabilityFlags |= 0x40000000;
    // Both window bits are on unless the option is explicitly "0"; with neither given, 0x2000234
    // becomes 0x20002f4.
    if (!line.hasValue("-cw", "0")) record.windowFlags |= 0x80;
    if (!line.hasValue("-dfw", "0")) record.windowFlags |= 0x40;
    if (line.hasValue("-st", "1"))
        record.capabilityFlags |= 0x1000;
    else if (line.hasValue("-st", "0"))
        record.capabilityFlags |= 0x2000;
    int32_t value = 0;
    // number() leaves value alone when it fails, so a missing option keeps what the session
    // already holds. The two md5 limits are copied to the record either way.
    if (line.number("-dcptsize", value)) session->dcptSize = value;
    if (line.number("-md5max", value)) session->md5Upper = value;
    if (line.number("-md5min", value)) session->md5Lower = value;
    record.md5Upper = session->md5Upper;
    record.md5Lower = session->md5Lower;
    // Bit 0x10 is set in every stored mode: "-krm 2" stores 0x12.
    if (line.number("-krm", value)) session->keyboardMode.store(value | 0x10);
    if (line.hasValue("-metal", "1"))
        session->metal = 1;
    else if (line.hasValue("-metal", "0"))
        session->metal = 0;
    // Follows bit 0x2 from the -so row: "-so 1" gives 1 and "-so 0" gives 0. Without the option it
    // is 0 for a seamless session and 1 otherwise.
    session->windowless = (flags & 0x2) == 0 ? 1 : 0;
}
