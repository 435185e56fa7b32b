// The skinned modal message box: a title, a message, a cancel and a confirm
// button. The callers' only messages are confirmations and refusals.
#pragma once

#include "skin/modalbox.h"

#include <string>

class Msgbox2 : public ModalBox
{
public:
    // Element ids of the box.
    enum : int
    {
        ID_BACKGROUND = 0,
        ID_TITLE = 1,
        ID_ICON = 2,
        ID_MESSAGE = 3,
        ID_CANCEL = 4,
        ID_CONFIRM = 5,
    };
    static constexpr int kWidth = 396;
    static constexpr int kHeight = 187;

    Msgbox2();

    // Fills the texts; empty labels keep "确认" and "取消".
    void Setup(const std::wstring& text, const std::wstring& title, const std::wstring& confirm_label,
               const std::wstring& cancel_label, int font_size, uint32_t text_flags);
};

// Shows a message box owned by `parent`: 1 when confirmed, 2 otherwise.
int ShowMessageBox(HWND parent, const std::wstring& text, const std::wstring& title,
                   const std::wstring& confirm_label = std::wstring(),
                   const std::wstring& cancel_label = std::wstring(), int font_size = 12, uint32_t text_flags = 4);
