// Fonts of skinned windows. BkFontPool caches the GDI fonts of EDIT
// controls; the face list it searches is also the fallback order of drawn
// text, so a machine without the first face still shows every text.
#pragma once

#include <windows.h>

#include <string>
#include <unordered_map>
#include <vector>

// Preferred faces, best first.
const std::vector<std::wstring>& SkinPreferredFaces();

class BkFontPool
{
public:
    // The process-wide pool, created on first use.
    static BkFontPool& instance();

    // The font for a style; created on first request, then cached. The pool
    // owns it.
    HFONT font(bool bold, bool underline, bool italic, int size_delta);

    const std::wstring& face() const { return m_face; }

    // The face chosen from the value names of the installed-fonts registry
    // key: the first name that starts with a preferred face and a space.
    // `fallback` when none does.
    static std::wstring FaceFromFontNames(const std::vector<std::wstring>& value_names,
                                          const std::wstring& fallback);

    ~BkFontPool();

private:
    BkFontPool();

    LOGFONTW m_base{};
    std::wstring m_face;
    HFONT m_baseFont = nullptr;
    std::unordered_map<int, HFONT> m_fonts;
};
