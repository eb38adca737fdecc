/*
 * Finds font files through fontconfig and opens them with SDL_ttf, remembering both steps. get()
 * asks resolve() for a path and then looks for an open font of that path and size. The fonts stay
 * owned by the cache, and closeAll() empties everything.
 */
#include "DialogFonts.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <map>
#include <utility>

namespace {

// Keyed by file, not family, so two families that resolve to the same file share one open font per
// size.
struct FontKey {
    std::string file;
    int size;
    bool operator<(const FontKey& o) const { return file != o.file ? file < o.file : size < o.size; }
};

std::map<FontKey, TTF_Font*>& cache() {
    static std::map<FontKey, TTF_Font*> fonts;
    return fonts;
}

// Maps family and boldness to a path. An empty path is stored too, so a failed search is not
// repeated until closeAll().
std::map<std::pair<std::string, bool>, std::string>& files() {
    static std::map<std::pair<std::string, bool>, std::string> paths;
    return paths;
}

}  // namespace

std::string DialogFonts::resolve(const std::string& family, bool bold) {
    auto key = std::make_pair(family, bold);
    auto found = files().find(key);
    if (found != files().end()) return found->second;
    std::string path;
    if (FcInit()) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        // Both substitutions must come before FcFontMatch, which expects a pattern with the
        // configuration's rules and defaults filled in.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        if (match != nullptr) {
            FcChar8* file = nullptr;
            FcChar8* matched = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
                // Copied now, because the string belongs to the match destroyed below.
                path = reinterpret_cast<const char*>(file);
            }
            // fontconfig always answers with some font: a stand-in for a
            // missing family is not that family, and the system font is used.
            bool same = FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch &&
                        matched != nullptr &&
                        strcasecmp(reinterpret_cast<const char*>(matched), family.c_str()) == 0;
            FcPatternDestroy(match);
            if (!same && family != kSystemFamily) {
                std::string system = resolve(kSystemFamily, bold);
                if (!system.empty()) path = system;
            }
        }
        FcPatternDestroy(pattern);
    }
    files()[key] = path;
    return path;
}

TTF_Font* DialogFonts::get(const std::string& family, int pointSize, bool bold) {
    if (!TTF_WasInit() && TTF_Init() != 0) return nullptr;
    std::string file = resolve(family, bold);
    if (file.empty() && family != kSystemFamily) file = resolve(kSystemFamily, bold);
    if (file.empty()) return nullptr;
    FontKey key{file, pointSize};
    auto found = cache().find(key);
    if (found != cache().end()) return found->second;
    TTF_Font* font = TTF_OpenFont(file.c_str(), pointSize);
    // A failed open is not remembered, so the next call tries again.
    if (font != nullptr) cache()[key] = font;
    return font;
}

std::string DialogFonts::familyOf(TTF_Font* font) {
    if (font == nullptr) return std::string();
    const char* name = TTF_FontFaceFamilyName(font);
    return name != nullptr ? name : "";
}

void DialogFonts::closeAll() {
    // Fonts must be closed while SDL_ttf is still running. Pointers got earlier from get() are
    // invalid after this.
    for (auto& entry : cache()) TTF_CloseFont(entry.second);
    cache().clear();
    if (TTF_WasInit()) TTF_Quit();
    files().clear();
    FcFini();
}
