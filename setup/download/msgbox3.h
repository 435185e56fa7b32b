// The taller message box of the download window: a title, a subtitle that
// states the choice, a wrapped message and two buttons.
#pragma once

#include "skin/modalbox.h"

#include <string>

class Msgbox3 : public ModalBox
{
public:
    // Element ids of the box.
    enum : int
    {
        ID_BACKGROUND = 0,
        ID_TITLE = 1,
        ID_ICON = 2,
        ID_SUBTITLE = 3,
        ID_MESSAGE = 4,
        ID_CANCEL = 5,
        ID_CONFIRM = 6,
    };
    static constexpr int kWidth = 396;
    static constexpr int kHeight = 250;

    Msgbox3();

    // Fills the texts; empty labels keep "确认" and "取消".
    void Setup(const std::wstring& message, const std::wstring& title, const std::wstring& subtitle,
               const std::wstring& cancel_label, const std::wstring& confirm_label);
};

// Shows a Msgbox3 owned by `parent`; 1 when confirmed, 2 otherwise.
int ShowMsgbox3(HWND parent, const std::wstring& message, const std::wstring& title, const std::wstring& subtitle,
                const std::wstring& cancel_label, const std::wstring& confirm_label);
