/*
 * Maps SDL scancodes and typed characters to host key codes through constant tables.
 * scancodeToVirtualKey handles a few special keys first, then picks a table by scancode range and
 * held modifiers, and answers 0 for keys such as plain letters. characterToVirtualKey covers text
 * and tries the keypad form first while a keypad key is down. compare works out how an edited
 * composition differs from the earlier one. What must last between events sits in the
 * KeyboardTranslationState the caller passes in.
 */
#include "KeyTranslation.h"

namespace {

// Upper bound of the scancodes plainKey and modifiedKey accept. The modifier keys at 224 to 231
// lie beyond it and have their own table.
constexpr int kScancodeTable = 116;

// Letters, digits, space and the keypad end in 0 here. F5 has scancode 62, so functionKeys[4]
// gives 0x3F74: scan code 0x3F, virtual key 0x74.
int32_t plainEntry(int32_t sc) {
    static const int32_t functionKeys[] = {0x3B70, 0x3C71, 0x3D72, 0x3E73, 0x3F74, 0x4075,
                                           0x4176, 0x4277, 0x4378, 0x4479, 0x577A, 0x587B};
    static const int32_t editingKeys[] = {0x372C, 0x4691, 0x4513, 0x522D, 0x4724, 0x4921, 0x532E,
                                          0x4F23, 0x5122, 0x4D27, 0x4B25, 0x5028, 0x4826, 0x4590};
    switch (sc) {
        case 40:
            return 0x1C0D;
        case 41:
            return 0x011B;
        case 42:
            return 0x0E08;
        case 43:
            return 0x0F09;
        case 57:
            return KeyTranslation::kCapsLockKey;
        case 101:
            return 0x5D5D;
        default:
            break;
    }
    if (sc >= 58 && sc <= 69) return functionKeys[sc - 58];
    if (sc >= 70 && sc <= 83) return editingKeys[sc - 70];
    return 0;
}

// Indexed from A both by scancode and by character, which works because SDL numbers the letter
// keys alphabetically.
const int32_t kLetters[26] = {0x1E41, 0x3042, 0x2E43, 0x2044, 0x1245, 0x2146, 0x2247, 0x2348, 0x1749,
                              0x244A, 0x254B, 0x264C, 0x324D, 0x314E, 0x184F, 0x1950, 0x1051, 0x1352,
                              0x1F53, 0x1454, 0x1655, 0x2F56, 0x1157, 0x2D58, 0x1559, 0x2C5A};
// "1" to "9", then "0".
const int32_t kDigits[10] = {0x0231, 0x0332, 0x0433, 0x0534, 0x0635, 0x0736, 0x0837, 0x0938, 0x0A39, 0x0B30};
// In scancode order from 84: / * - + Enter, 1 to 9, 0, point. The fixed indexes in
// keypadCharacterToVirtualKey rely on this order.
const int32_t kKeypad[16] = {0x356F, 0x376A, 0x4A6D, 0x4E6B, 0x1C0D, 0x4F61, 0x5062, 0x5163,
                             0x4B64, 0x4C65, 0x4D66, 0x4767, 0x4868, 0x4969, 0x5260, 0x536E};
// From scancode 224: Ctrl, Shift, Alt, Command, left then right. Both Command keys carry Ctrl's
// code, so Command reaches the host as Ctrl.
const int32_t kModifiers[8] = {0x1D11, 0x2A10, 0x3812, 0x1D11, 0x1D11, 0x3610, 0x3812, 0x1D11};

// The caller must pass a digit, as the index is not checked.
int32_t digitKey(char32_t c) { return c == U'0' ? kDigits[9] : kDigits[c - U'1']; }

}  // namespace

int32_t KeyTranslation::plainKey(int32_t scancode) {
    return scancode >= 0 && scancode < kScancodeTable ? plainEntry(scancode) : 0;
}

// With a command key held, letters and digits have key codes too: C has scancode 6, so kLetters[2]
// gives 0x2E43. Caps Lock gives 0 here although plainKey has a code for it.
int32_t KeyTranslation::modifiedKey(int32_t scancode) {
    if (scancode < 0 || scancode >= kScancodeTable || scancode == 57) return 0;
    if (scancode >= 4 && scancode <= 29) return kLetters[scancode - 4];
    if (scancode >= 30 && scancode <= 39) return kDigits[scancode - 30];
    return plainEntry(scancode);
}

int32_t KeyTranslation::keypadKey(int32_t scancode) {
    return scancode >= 84 && scancode <= 99 ? kKeypad[scancode - 84] : 0;
}

int32_t KeyTranslation::modifierKey(int32_t scancode) {
    return scancode >= 224 && scancode <= 231 ? kModifiers[scancode - 224] : 0;
}

// Gives a virtual key without a scan code. Letters lose their case, and a shifted symbol maps to
// the key that carries it on a US keyboard: '!' gives 0x31, the 1 key.
int32_t KeyTranslation::modifiedCharacter(char32_t c) {
    if (c >= 128) return 0;
    if (c >= U'0' && c <= U'9') return static_cast<int32_t>(c);
    if (c >= U'A' && c <= U'Z') return static_cast<int32_t>(c);
    if (c >= U'a' && c <= U'z') return static_cast<int32_t>(c - U'a' + U'A');
    switch (c) {
        case 8:
            return 0x08;
        case 9:
            return 0x09;
        case 13:
            return 0x0D;
        case 27:
            return 0x1B;
        case U' ':
            return 0x20;
        case U'!':
            return 0x31;
        case U'$':
            return 0x34;
        case U'%':
            return 0x35;
        case U'&':
            return 0x37;
        case U'(':
            return 0x39;
        case U')':
            return 0x30;
        case U'*':
            return 0x38;
        case U';':
            return 0xBA;
        case U'^':
            return 0x36;
        case 127:
            return 0x2E;
        default:
            return 0;
    }
}

// Letters, digits, tab, newline and space carry a scan code; punctuation has a high byte of 0.
// Shift is not encoded: ':' and ';' both give 0x00BA, so the result alone cannot tell them apart.
int32_t KeyTranslation::characterKey(char32_t c) {
    if (c >= 128) return 0;
    if (c >= U'0' && c <= U'9') return digitKey(c);
    if (c >= U'A' && c <= U'Z') return kLetters[c - U'A'];
    if (c >= U'a' && c <= U'z') return kLetters[c - U'a'];
    switch (c) {
        case U'\t':
            return 0x0F09;
        case U'\n':
            return 0x1C0D;
        case U' ':
            return 0x3920;
        case U'!':
            return 0x0031;
        case U'"':
            return 0x00DE;
        case U'#':
            return 0x0033;
        case U'$':
            return 0x0034;
        case U'%':
            return 0x0035;
        case U'&':
            return 0x0037;
        case U'\'':
            return 0x00DE;
        case U'(':
            return 0x0039;
        case U')':
            return 0x0030;
        case U'*':
            return 0x0038;
        case U'+':
            return 0x00BB;
        case U',':
            return 0x00BC;
        case U'-':
            return 0x00BD;
        case U'.':
            return 0x00BE;
        case U'/':
            return 0x00BF;
        case U':':
            return 0x00BA;
        case U';':
            return 0x00BA;
        case U'<':
            return 0x00BC;
        case U'=':
            return 0x00BB;
        case U'>':
            return 0x00BE;
        case U'?':
            return 0x00BF;
        case U'@':
            return 0x0032;
        case U'[':
            return 0x00DB;
        case U'\\':
            return 0x00DC;
        case U']':
            return 0x00DD;
        case U'^':
            return 0x0036;
        case U'_':
            return 0x00BD;
        case U'`':
            return 0x00C0;
        case U'{':
            return 0x00DB;
        case U'|':
            return 0x00DC;
        case U'}':
            return 0x00DD;
        case U'~':
            return 0x00C0;
        default:
            return 0;
    }
}

bool KeyTranslation::keypadCharacterToVirtualKey(char32_t c, int32_t& code) {
    switch (c) {
        case U'/':
            code = kKeypad[0];
            return true;
        case U'*':
            code = kKeypad[1];
            return true;
        case U'-':
            code = kKeypad[2];
            return true;
        case U'+':
            code = kKeypad[3];
            return true;
        case U'.':
            code = kKeypad[15];
            return true;
        case U'0':
            code = kKeypad[14];
            return true;
        default:
            break;
    }
    if (c >= U'1' && c <= U'9') {
        // Index 5 is the keypad's 1, so '7' reads index 11, 0x4767.
        code = kKeypad[5 + (c - U'1')];
        return true;
    }
    return false;
}

int32_t KeyTranslation::keypadNavigationKey(int32_t scancode) {
    // End, Down, Page Down, Left, Clear, Right, Home, Up, Page Up, Insert, Delete.
    static const uint8_t navigation[11] = {0x23, 0x28, 0x22, 0x25, 0x0C, 0x27, 0x24, 0x26, 0x21, 0x2D, 0x2E};
    if (scancode < 89 || scancode > 99) return 0;
    const int32_t keypad = keypadKey(scancode);
    // Keeps the keypad's scan code and swaps the virtual key: keypad 7, scancode 95, turns 0x4767
    // into 0x4724, Home.
    return (keypad & 0xFF00) | navigation[scancode - 89];
}

// Bits are only added to flags, and keypad is set but never cleared, so the caller must initialise
// both.
int32_t KeyTranslation::scancodeToVirtualKey(KeyboardTranslationState& state, int32_t scancode,
                                             uint32_t modifiers, uint8_t& flags, bool& keypad) {
    if (scancode >= 512 || scancode == 135 || scancode == 137) return 0;
    if (scancode == 44) {
        state.inputSourceKeyPressed = false;
        return 0;
    }
    // The mask covers Shift, Ctrl, Alt and Command but not the locks, so this matches Tab with
    // left Alt alone. With Shift held as well, Tab goes on to the general lookup and gives 0x0F09.
    if (scancode == 43 && (modifiers & 0xFC3) == kLeftAlt) return 0x2919;
    if (scancode == 144 || scancode == 145) {
        state.inputSourceKeyPressed = true;
        return 0;
    }
    // The press and its repeats are swallowed. The release is swallowed too but clears the mark,
    // so the next Backspace goes out.
    if (scancode == 42 && state.backspaceAbsorbed) {
        if (flags & kRelease) state.backspaceAbsorbed = false;
        return 0;
    }
    if (scancode >= 84 && scancode <= 99) {
        keypad = true;
        return keypadKey(scancode);
    }
    if (scancode >= 224 && scancode <= 231) {
        // Right Ctrl, Alt and Command share their codes with the left keys, so the extended bit
        // tells them apart. Right Shift needs none, having its own scan code 0x36.
        if (scancode == 228 || scancode == 230 || scancode == 231) flags |= kExtended;
        return modifierKey(scancode);
    }
    // Shift alone does not select modifiedKey: Shift+A gives 0 here, while Ctrl+A gives 0x1E41.
    if (scancode >= 0 && scancode < kScancodeTable)
        return (modifiers & kCommandKeys) ? modifiedKey(scancode) : plainKey(scancode);
    return 0;
}

bool KeyTranslation::characterToVirtualKey(const KeyboardTranslationState& state, char32_t c, int32_t& code,
                                           bool letters, bool digits, bool others) {
    // A keypad match ignores the three switches; a character the keypad lacks falls through to
    // them.
    if (state.keypadKeyDown && keypadCharacterToVirtualKey(c, code)) return true;
    const int32_t entry = characterKey(c);
    if (entry == 0) return false;
    const bool letter = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
    const bool digit = c >= U'0' && c <= U'9';
    // Tab, newline and space count as others. On a refusal code stays as it was.
    if ((letter && letters) || (digit && digits) || (!letter && !digit && others)) {
        code = entry & 0xFFFF;
        return true;
    }
    return false;
}

// Keeps the common prefix and deletes the rest of the old text; what remains to add is newText
// from kept on. From "abcd" to "abxd" gives kept 2 and deleted 2, although the last character
// matches.
KeyTranslation::Change KeyTranslation::compare(const std::u32string& oldText, const std::u32string& newText) {
    const size_t l = oldText.size();
    const size_t n = newText.size();
    Change change;
    if (n < l) {
        change.kept = n;
        change.deleted = l - n;
    } else {
        change.kept = l;
    }
    for (size_t i = 0; i < change.kept; ++i) {
        if (oldText[i] != newText[i]) {
            change.kept = i;
            change.deleted = l - i;
            break;
        }
    }
    return change;
}
