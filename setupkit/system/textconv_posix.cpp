// Native build of the conversions (tests and fuzzing on Linux, where wchar_t
// holds whole code points). Invalid UTF-8 becomes U+FFFD, as Windows does.
#include "system/textconv.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

// Each lead byte sets how many continuation bytes follow and gives its low bits; every
// continuation byte then adds six more bits to the code point.
std::wstring Utf8ToWide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned need = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            need = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3;
            cp = c & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The last byte needed is at i + need, so a sequence that would run past the end gives one
        // U+FFFD and ends decoding: a lone byte C3 has i + need = 1, equal to the size 1.
        if (i + need >= text.size()) { // truncated at the end
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (unsigned k = 1; k <= need; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // A sequence longer than its value needs is refused: C0 80 decodes to 0 with need 1.
        const bool overlong = (need == 1 && cp < 0x80) || (need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000);
        // Only the lead byte is consumed on error, so the bytes after it are read again: E2 28 A1
        // gives U+FFFD, '(' and U+FFFD.
        if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += need + 1;
    }
    return out;
}

std::string WideToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        char32_t cp = static_cast<char32_t>(wc);
        // Surrogate halves and values past U+10FFFF, a negative wchar_t among them, are written as
        // U+FFFD.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Four bytes for U+10000 and up: U+1F600 gives F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Windows compares names with its Unicode upper-case table; the C.UTF-8
// locale's table is the closest match (the plain "C" locale maps only ASCII).
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b)
{
    // Made once; when C.UTF-8 is missing, newlocale gives null and the comparison falls back to
    // towupper in the current global locale.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (a.size() != b.size())
        return false;
    // Units are compared in pairs and upper-cased only when they differ.
    for (size_t i = 0; i < a.size(); ++i) {
        const wint_t x = static_cast<wint_t>(a[i]);
        const wint_t y = static_cast<wint_t>(b[i]);
        if (x == y)
            continue;
        if (unicode ? towupper_l(x, unicode) != towupper_l(y, unicode) : std::towupper(x) != std::towupper(y))
            return false;
    }
    return true;
}
