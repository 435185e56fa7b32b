/*
 * Chooses one face for skinned EDIT controls from the installed-fonts registry names and caches a
 * GDI font per style, each built from one base LOGFONT. The constructor runs on the first
 * instance() call. font() copies the base and changes only weight, underline, italic and height.
 * The pool deletes every handle it holds when it is destroyed, so callers must not delete them.
 */
#include "skin/bkfontpool.h"

#include "skin/skinrenderer.h"

const std::vector<std::wstring>& SkinPreferredFaces()
{
    static const std::vector<std::wstring> faces = {L"微软雅黑", L"Microsoft YaHei", L"宋体",
                                                    L"SimSun",   L"Segoe UI",        L"Arial"};
    return faces;
}

std::wstring BkFontPool::FaceFromFontNames(const std::vector<std::wstring>& value_names, const std::wstring& fallback)
{
    // Registry order wins over preference order because the outer loop is over names: for names
    // {"Arial (TrueType)", "SimSun (TrueType)"} the result is Arial.
    for (const auto& name : value_names) {
        for (const auto& face : SkinPreferredFaces()) {
            const std::wstring prefix = face + L" ";
            if (name.compare(0, prefix.size(), prefix) == 0)
                return face;
        }
    }
    return fallback;
}

namespace {

std::vector<std::wstring> InstalledFontNames()
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, KEY_READ,
                      &key)
        != ERROR_SUCCESS)
        return names;
    // Any error other than no-more-items, such as a name longer than the buffer, skips that index
    // instead of ending the walk.
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD length = ARRAYSIZE(name);
        const LONG rc = RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_SUCCESS)
            names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

} // namespace

BkFontPool& BkFontPool::instance()
{
    static BkFontPool pool;
    return pool;
}

BkFontPool::BkFontPool()
{
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(m_base), &m_base);
    m_face = FaceFromFontNames(InstalledFontNames(), L"宋体");
    // Without the chosen face (no preferred face registered and no "宋体"
    // either) GDI would substitute a face that may lack Chinese glyphs; use
    // the face drawn text falls back to instead.
    if (!SkinRenderer::FaceCovers(m_face, m_face) && !SkinRenderer::TextFace().empty())
        m_face = SkinRenderer::TextFace();
    // A negative height asks GDI for a character height of 12 pixels, and every size_delta is
    // applied to this base.
    m_base.lfHeight = -12;
    lstrcpynW(m_base.lfFaceName, m_face.c_str(), LF_FACESIZE);
    m_base.lfQuality = (m_face == L"微软雅黑" || m_face == L"Microsoft YaHei") ? CLEARTYPE_QUALITY
                                                                               : ANTIALIASED_QUALITY;
    m_baseFont = CreateFontIndirectW(&m_base);
}

BkFontPool::~BkFontPool()
{
    for (auto& entry : m_fonts)
        DeleteObject(entry.second);
    if (m_baseFont)
        DeleteObject(m_baseFont);
}

HFONT BkFontPool::font(bool bold, bool underline, bool italic, int size_delta)
{
    // The style bits sit in bits 0 to 2 and the low byte of size_delta in bits 8 to 15. Bold,
    // italic and delta 2 give 4|1|0x200 = 0x205, and delta -1 gives 0xFF00.
    const int key = (bold ? 1 : 0) << 2 | (underline ? 1 : 0) << 1 | (italic ? 1 : 0) | (size_delta & 0xFF) << 8;
    auto it = m_fonts.find(key);
    if (it != m_fonts.end())
        return it->second;
    LOGFONTW lf = m_base;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = underline ? TRUE : FALSE;
    lf.lfItalic = italic ? TRUE : FALSE;
    // Subtracting from the negative height enlarges the font: delta 2 turns -12 into -14.
    lf.lfHeight -= size_delta;
    HFONT font = CreateFontIndirectW(&lf);
    m_fonts.emplace(key, font);
    return font;
}
