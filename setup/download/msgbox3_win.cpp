/*
 * Builds the taller two-button box on top of ModalBox, fills its texts and runs it modally. The
 * constructor lays out every element with empty texts and default button labels; ShowMsgbox3 calls
 * Setup before Run, so the texts are in place when the box appears.
 */
#include "download/msgbox3.h"

// The base is given the confirm and cancel ids, which are the two buttons added at the end of this
// constructor.
Msgbox3::Msgbox3() : ModalBox(ID_CONFIRM, ID_CANCEL)
{
    m_window.AddImage(L"IDR_PNG_BG6", {0, 0, kWidth, kHeight}, ID_BACKGROUND);
    m_window.AddImage(L"IDR_PNG_WARN", {10, 10, 24, 24}, ID_ICON);
    m_window.AddText(std::wstring(), {36, 12, 120, 20}, 3, 0xFF424242u, 0, false, ID_TITLE);
    m_window.AddText(std::wstring(), {24, 50, 352, 26}, 5, 0xFF0A0A0Au, SKIN_TEXT_VCENTER, false, ID_SUBTITLE);
    // Only the subtitle is bold, setting the stated choice apart from the wrapped message below
    // it.
    m_window.FindElement(ID_SUBTITLE)->bold = true;
    m_window.AddText(std::wstring(), {24, 88, 352, 72}, 2, 0xFF757575u, 0, false, ID_MESSAGE);
    // The message is longer than one line: wrap it.
    m_window.FindElement(ID_MESSAGE)->line_gap = 8;
    m_window.AddElement(MakeMsgboxButton(ID_CANCEL, L"取消", {106, 182, 120, 36}, false));
    m_window.AddElement(MakeMsgboxButton(ID_CONFIRM, L"确认", {236, 182, 120, 36}, true));
}

void Msgbox3::Setup(const std::wstring& message, const std::wstring& title, const std::wstring& subtitle,
                    const std::wstring& cancel_label, const std::wstring& confirm_label)
{
    // The title goes both into the inherited m_title and into the title element drawn inside the
    // box.
    m_title = title;
    m_window.FindElement(ID_TITLE)->text = title;
    m_window.FindElement(ID_SUBTITLE)->text = subtitle;
    m_window.FindElement(ID_MESSAGE)->text = message;
    if (!cancel_label.empty())
        m_window.FindElement(ID_CANCEL)->text = cancel_label;
    if (!confirm_label.empty())
        m_window.FindElement(ID_CONFIRM)->text = confirm_label;
}

int ShowMsgbox3(HWND parent, const std::wstring& message, const std::wstring& title, const std::wstring& subtitle,
                const std::wstring& cancel_label, const std::wstring& confirm_label)
{
    Msgbox3 box;
    box.Setup(message, title, subtitle, cancel_label, confirm_label);
    return box.Run(parent);
}
