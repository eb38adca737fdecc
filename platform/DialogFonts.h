#pragma once

#include <string>

typedef struct _TTF_Font TTF_Font;

// The kit's fonts: a family name resolves through fontconfig to a font file;
// a family that is not installed (on Debian "Arial") becomes the system font,
// DejaVu Sans. Opened once per file and point size. Main thread only.
class DialogFonts {
public:
    static constexpr const char* kSystemFamily = "DejaVu Sans";

    // Null when no font file could be found or opened.
    static TTF_Font* get(const std::string& family, int pointSize, bool bold = false);
    // The font file fontconfig picks for the family; empty when none.
    static std::string resolve(const std::string& family, bool bold = false);
    // The family name inside the resolved file (for checks).
    static std::string familyOf(TTF_Font* font);
    // Closes every open font.
    static void closeAll();
};
