/*
 * Builds a two-button warning dialog from skin elements and runs it modally. It returns 1 for the
 * confirm button and 2 for cancel or any other way of closing. The constructor lays out the
 * elements once. Setup fills in the title, message and labels. Run presets the result and blocks
 * in the modal loop, and OnClick records the choice and closes. ShowMessageBox chains these steps.
 */
#include "msgbox2.h"

Msgbox2::Msgbox2() : m_window(this, true)
{
    m_window.AddImage(L"IDR_PNG_BG4", {0, 0, kWidth, kHeight}, ID_BACKGROUND);
    m_window.AddImage(L"IDR_PNG_WARN", {10, 10, 24, 24}, ID_ICON);
    m_window.AddText(std::wstring(), {36, 12, 38, 20}, 3, 0xFF424242u, 0, false, ID_TITLE);
    m_window.AddText(std::wstring(), {24, 25, 352, 81}, 2, 0xFF424242u, 0, false, ID_MESSAGE);

    SkinElement cancel;
    cancel.id = ID_CANCEL;
    cancel.text = L"取消";
    cancel.rect = {106, 115, 120, 36};
    cancel.interactive = true;
    cancel.fill_colors = {0xFFEFF6FFu, 0xFFBFDBFEu, 0xFF93C5FDu, 0xFFC2C2C2u};
    cancel.text_colors = {0xFF007AFFu};
    cancel.text_flags = SKIN_TEXT_HCENTER | SKIN_TEXT_VCENTER;
    cancel.radius_top_left = cancel.radius_top_right = cancel.radius_bottom_right = cancel.radius_bottom_left = 4;
    m_window.AddElement(cancel);

    // Copied from cancel, so it keeps the interactivity, text alignment and corner radii; only the
    // id, label, rect and colours change.
    SkinElement confirm = cancel;
    confirm.id = ID_CONFIRM;
    confirm.text = L"确认";
    confirm.rect = {236, 115, 120, 36};
    confirm.fill_colors = {0xFF007AFFu, 0xFF1D4ED8u, 0xFF1E3A8Au, 0xFFE0E0E0u};
    confirm.text_colors = {0xFFFFFFFFu};
    m_window.AddElement(confirm);
}

void Msgbox2::Setup(const std::wstring& text, const std::wstring& title, const std::wstring& confirm_label,
                    const std::wstring& cancel_label, int font_size, uint32_t text_flags)
{
    m_title = title;
    if (SkinElement* e = m_window.FindElement(ID_TITLE))
        e->text = title;
    if (SkinElement* e = m_window.FindElement(ID_MESSAGE)) {
        e->text = text;
        // The message is drawn 10 smaller than the given size: a font_size of 24 gives 14.
        e->font_size = font_size - 10;
        e->text_flags = text_flags;
    }
    // An empty label keeps the constructor's default text. Both buttons exist from construction,
    // so FindElement finds them.
    if (!confirm_label.empty())
        m_window.FindElement(ID_CONFIRM)->text = confirm_label;
    if (!cancel_label.empty())
        m_window.FindElement(ID_CANCEL)->text = cancel_label;
}

int Msgbox2::Run(HWND parent)
{
    // Preset to the cancel result, so closing the window other than by a button still returns 2.
    m_window.setResult(2);
    m_window.RunModal(parent, m_title.c_str());
    return m_window.result();
}

bool Msgbox2::OnClick(int id)
{
    if (id == ID_CONFIRM || id == ID_CANCEL) {
        m_window.setResult(id == ID_CONFIRM ? 1 : 2);
        m_window.Close();
        return false;
    }
    return true;
}

int ShowMessageBox(HWND parent, const std::wstring& text, const std::wstring& title,
                   const std::wstring& confirm_label, const std::wstring& cancel_label, int font_size,
                   uint32_t text_flags)
{
    Msgbox2 box;
    box.Setup(text, title, confirm_label, cancel_label, font_size, text_flags);
    return box.Run(parent);
}
