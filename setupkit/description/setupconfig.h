// The setup description in memory: the product settings shared process-wide
// and the list records that the installation and removal jobs carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SetupConfig
{
    std::wstring parent_dir;
    std::wstring product_dir;
    std::wstring publisher;
    std::wstring privacy_url;
    std::wstring user_agreement_url;
    std::wstring name;
    std::wstring exe;
    std::wstring version;
    int32_t vol_mini_free_size = 40;
    bool is_need_down = false;

    // The process-wide record, created with its defaults on first use.
    static SetupConfig& instance();
};

struct ShortcutEntry
{
    std::wstring name;
    std::wstring cmd;
    std::wstring des;
    bool is_pin_task = false;
};

struct StartMenuEntry
{
    std::wstring name;
    std::wstring path;
};

struct RunEntry
{
    std::wstring path;
    std::wstring cmd;
    bool wait = false;
    bool show = false;
    bool low = false;
    bool need_check = false;
};

struct RegEntry
{
    std::wstring root;
    std::wstring path;
    std::wstring key;
    std::wstring value;
    int32_t type = 1;
    bool wow64 = false;
};

struct StartupEntry
{
    std::wstring name;
    std::wstring path;
    std::wstring cmd;
};

struct ServiceEntry
{
    std::wstring name;
    std::wstring cmd;
    std::wstring display;
    std::wstring des;
    std::wstring group;
};

// The lists the setup program's installation job holds, in this order.
struct InstallLists
{
    std::vector<ShortcutEntry> lnks;
    std::vector<StartMenuEntry> start_menus;
    std::vector<RunEntry> runs;
    std::vector<RegEntry> regs;
    std::vector<StartupEntry> startups;
    std::vector<ServiceEntry> services;
    bool read = false;  // the description has been read into these lists
};

// The lists the uninstaller's removal job holds, in this order.
struct UninstallLists
{
    std::vector<ShortcutEntry> lnks;
    std::vector<StartMenuEntry> start_menus;
    std::vector<RunEntry> runs;  // from "uninstall"."runs"
    std::vector<RegEntry> regs;
    std::vector<RegEntry> uninstall_regs;  // from "uninstall"."regs"
    std::vector<StartupEntry> startups;
    std::vector<ServiceEntry> services;
    bool read = false;
};
