// What the skinned message boxes share: a layered window run modally over
// its owner, closed by a confirm button (result 1) or a cancel button
// (result 2; also any other way of closing), and the look of those buttons.
#pragma once

#include "skin/basewindow.h"

#include <string>

// A button of the message boxes: rounded, the blue confirm style when
// `primary`, else the light cancel style (fill and text colours per state).
SkinElement MakeMsgboxButton(int id, const std::wstring& text, const SkinRect& rect, bool primary);

class ModalBox : public EventListener
{
public:
    // Runs the box modally over `parent`, titled as set by the subclass:
    // 1 when the confirm button closed it, 2 otherwise.
    int Run(HWND parent);

    BaseWindow& window() { return m_window; }

    void OnCreate() override {}
    bool OnClick(int id) override;
    bool OnDoubleClick(int) override { return false; }
    void OnTimer(UINT_PTR) override {}
    bool OnClose() override { return false; }
    bool OnMessage(UINT, WPARAM, LPARAM, LRESULT&) override { return false; }
    bool OnDropFiles(const std::vector<std::wstring>&) override { return true; }

protected:
    ModalBox(int confirm_id, int cancel_id);
    ~ModalBox() override = default;

    BaseWindow m_window;
    std::wstring m_title;

private:
    int m_confirmId;
    int m_cancelId;
};
