/*
 * Holds what the skinned modal boxes share. Run presets the result to 2, runs the window modally
 * and reads back whatever OnClick stored. MakeMsgboxButton builds their rounded buttons with fill
 * colours ordered like SkinState.
 */
#include "skin/modalbox.h"

SkinElement MakeMsgboxButton(int id, const std::wstring& text, const SkinRect& rect, bool primary)
{
    SkinElement e;
    e.id = id;
    e.text = text;
    e.rect = rect;
    e.interactive = true;
    e.text_flags = SKIN_TEXT_HCENTER | SKIN_TEXT_VCENTER;
    e.radius_top_left = e.radius_top_right = e.radius_bottom_right = e.radius_bottom_left = 4;
    if (primary) {
        e.fill_colors = {0xFF007AFFu, 0xFF1D4ED8u, 0xFF1E3A8Au, 0xFFE0E0E0u};
        e.text_colors = {0xFFFFFFFFu};
    } else {
        e.fill_colors = {0xFFEFF6FFu, 0xFFBFDBFEu, 0xFF93C5FDu, 0xFFC2C2C2u};
        e.text_colors = {0xFF007AFFu};
    }
    return e;
}

ModalBox::ModalBox(int confirm_id, int cancel_id)
    : m_window(this, true), m_confirmId(confirm_id), m_cancelId(cancel_id)
{
}

int ModalBox::Run(HWND parent)
{
    // Presetting 2 makes any close other than the confirm button, such as the system close, report
    // cancel.
    m_window.setResult(2);
    m_window.RunModal(parent, m_title.c_str());
    return m_window.result();
}

bool ModalBox::OnClick(int id)
{
    if (id == m_confirmId || id == m_cancelId) {
        m_window.setResult(id == m_confirmId ? 1 : 2);
        m_window.Close();
        // Returning false keeps the button out of hover; clicks on other ids return true.
        return false;
    }
    return true;
}
