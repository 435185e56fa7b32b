// Deleting the install folder. The uninstaller runs elevated and the folder
// normally lies in the user's own profile, where the user may replace any
// part of it with a junction or link at any moment: the deletion must never
// reach through one into a folder that is not the product's.
#pragma once

#include <functional>
#include <string>

struct TreeDeletionHooks
{
    // Asked before each entry; false ends the walk where it stands.
    std::function<bool()> keepGoing;
    // Called with the path of a folder that was listed as a plain folder,
    // right before it is opened to be entered (tests change the tree there).
    std::function<void(const std::wstring&)> beforeEnter;
};

// Deletes `folder` and everything below it, depth-first, at most 260 levels
// deep; entries that cannot be deleted are left and the walk goes on.
// Refuses (false, with a log line) a folder that is, or lies below, a
// reparse point, or that opens as another folder than the one named. Below
// it every entry is opened from its parent folder's handle, without
// following a link, and checked to be where it was listed before it is
// entered or deleted: a link is removed itself, never followed; an entry
// that turns out to lead elsewhere is left alone. True when the walk ran
// (also when `folder` does not exist).
bool DeleteInstallTree(const std::wstring& folder, const TreeDeletionHooks& hooks = {});
