/*
 * The constructor builds the message box's fixed element list, and Setup fills the texts, size and
 * alignment before ShowMessageBox runs it. The box lives on the stack only for the modal run.
 */
#include "skin/msgbox2.h"

Msgbox2::Msgbox2() : ModalBox(ID_CONFIRM, ID_CANCEL)
{
    m_window.AddImage(L"IDR_PNG_BG4", {0, 0, kWidth, kHeight}, ID_BACKGROUND);
    m_window.AddImage(L"IDR_PNG_WARN", {10, 10, 24, 24}, ID_ICON);
    // The title and message start empty; Setup fills them, and the explicit ids let it find them.
    m_window.AddText(std::wstring(), {36, 12, 38, 20}, 3, 0xFF424242u, 0, false, ID_TITLE);
    m_window.AddText(std::wstring(), {24, 25, 352, 81}, 2, 0xFF424242u, 0, false, ID_MESSAGE);

    m_window.AddElement(MakeMsgboxButton(ID_CANCEL, L"取消", {106, 115, 120, 36}, false));
    m_window.AddElement(MakeMsgboxButton(ID_CONFIRM, L"确认", {236, 115, 120, 36}, true));
}

void Msgbox2::Setup(const std::wstring& text, const std::wstring& title, const std::wstring& confirm_label,
                    const std::wstring& cancel_label, int font_size, uint32_t text_flags)
{
    m_title = title;
    if (SkinElement* e = m_window.FindElement(ID_TITLE))
        e->text = title;
    if (SkinElement* e = m_window.FindElement(ID_MESSAGE)) {
        e->text = text;
        // Subtracting 10 here and adding the element base of 12 at draw time draws the default
        // font_size of 12 at 14 pixels.
        e->font_size = font_size - 10;
        e->text_flags = text_flags;
    }
    // Both buttons were added in the constructor, so these lookups are not checked for null.
    if (!confirm_label.empty())
        m_window.FindElement(ID_CONFIRM)->text = confirm_label;
    if (!cancel_label.empty())
        m_window.FindElement(ID_CANCEL)->text = cancel_label;
}

int ShowMessageBox(HWND parent, const std::wstring& text, const std::wstring& title,
                   const std::wstring& confirm_label, const std::wstring& cancel_label, int font_size,
                   uint32_t text_flags)
{
    Msgbox2 box;
    box.Setup(text, title, confirm_label, cancel_label, font_size, text_flags);
    return box.Run(parent);
}
