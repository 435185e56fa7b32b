// Shortcuts, the default browser, folder rights and the firewall entry,
// against Wine's real shell, registry, security and firewall objects.
#include "system/textconv.h"
#include "system/winhandle.h"
#include "system/winservices.h"
#include "testutil.h"

#include <doctest/doctest.h>

#include <aclapi.h>
#include <netfw.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

using namespace testutil;

namespace {

// What readShortcut read back. loaded is false when creating or loading the link failed, and the
// strings then stay empty.
struct LinkInfo
{
    std::wstring path, arguments, workingDir;
    bool loaded = false;
};

// Loads a .lnk through the shell link object and reads the raw target, the arguments and the
// working folder. The inner block ends the ComPtrs, releasing the objects, before CoUninitialize
// runs.
LinkInfo readShortcut(const std::wstring& file)
{
    LinkInfo info;
    CoInitialize(nullptr);
    {
        ComPtr<IShellLinkW> link;
        ComPtr<IPersistFile> persist;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       link.putVoid()))
            && SUCCEEDED(link->QueryInterface(IID_IPersistFile, persist.putVoid()))
            && SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
            // One buffer serves all three reads. Its first character is cleared before each read,
            // so a failed read gives an empty string instead of the previous value.
            wchar_t buffer[MAX_PATH * 2] = {};
            // SLGP_RAWPATH returns the stored path without expanding environment variables.
            link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
            info.path = buffer;
            buffer[0] = 0;
            link->GetArguments(buffer, MAX_PATH * 2);
            info.arguments = buffer;
            buffer[0] = 0;
            link->GetWorkingDirectory(buffer, MAX_PATH * 2);
            info.workingDir = buffer;
            info.loaded = true;
        }
    }
    CoUninitialize();
    return info;
}

// Rights of the explicit allow entry for a well-known group, 0 when none.
DWORD allowedFor(PACL dacl, WELL_KNOWN_SID_TYPE group, BYTE* flags = nullptr)
{
    BYTE sidBuffer[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sidBuffer);
    CreateWellKnownSid(group, nullptr, sidBuffer, &sidSize);
    // Only explicit allow entries count: deny entries and inherited ones are skipped. The first
    // match is returned, and a null list gives 0.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERITED_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // SidStart is the first word of the SID stored inline in the entry, so its address is the
        // SID itself.
        if (EqualSid(&allowed->SidStart, sidBuffer)) {
            if (flags)
                *flags = header->AceFlags;
            return allowed->Mask;
        }
    }
    return 0;
}

// Counts deny entries of any trustee, whether inherited or not; a null list counts zero.
size_t deniedEntries(PACL dacl)
{
    size_t count = 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        if (static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_DENIED_ACE_TYPE)
            ++count;
    }
    return count;
}

// A DACL as a folder may carry one: Everyone may read, Users may not write.
PACL startingDacl()
{
    // Users are denied generic write and Everyone gets generic read. The deny entry is the one the
    // rights builder is expected to remove.
    BYTE users[SECURITY_MAX_SID_SIZE];
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(users);
    CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size);
    size = sizeof(everyone);
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    EXPLICIT_ACCESSW entries[2] = {};
    entries[0].grfAccessPermissions = FILE_GENERIC_WRITE;
    entries[0].grfAccessMode = DENY_ACCESS;
    entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[0].Trustee.ptstrName = reinterpret_cast<LPWSTR>(users);
    entries[1].grfAccessPermissions = FILE_GENERIC_READ;
    entries[1].grfAccessMode = SET_ACCESS;
    entries[1].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[1].Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
    PACL dacl = nullptr;
    // With no old list, SetEntriesInAclW builds a fresh one that the caller frees with LocalFree.
    // On failure dacl stays null, which the test REQUIREs against.
    SetEntriesInAclW(2, entries, nullptr, &dacl);
    return dacl;
}

// Points the https association at `command` for the length of a test.
class BrowserAssociation
{
public:
    // Writes the per-user https choice to a test ProgId and gives that ProgId an open command. The
    // destructor deletes both keys, leaving no user choice afterwards.
    explicit BrowserAssociation(const std::wstring& command)
    {
        const std::wstring progId = L"MiroviaTest.Url";
        // Sizes are in bytes and include the terminating null, as REG_SZ values need.
        RegSetKeyValueW(HKEY_CURRENT_USER, kUserChoice, L"Progid", REG_SZ, progId.c_str(),
                        static_cast<DWORD>((progId.size() + 1) * sizeof(wchar_t)));
        const std::wstring key = progId + L"\\shell\\open\\command";
        RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    }
    ~BrowserAssociation()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, kUserChoice);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"MiroviaTest.Url");
    }

private:
    static constexpr const wchar_t* kUserChoice =
        L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice";
};

// found tells whether the firewall returned an entry at all; enabled and name mean something only
// when it is true.
struct FirewallEntry
{
    bool found = false;
    bool enabled = false;
    std::wstring name;
};

// The firewall's entry for `program` in the current profile.
FirewallEntry firewallEntry(const std::wstring& program)
{
    FirewallEntry entry;
    // Class id created in-process for INetFwMgr. From it the local policy, the current profile and
    // the authorised-applications list are reached in turn, each step only if the one before
    // succeeded.
    const CLSID netFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
    CoInitialize(nullptr);
    {
        ComPtr<INetFwMgr> manager;
        ComPtr<INetFwPolicy> policy;
        ComPtr<INetFwProfile> profile;
        ComPtr<INetFwAuthorizedApplications> apps;
        ComPtr<INetFwAuthorizedApplication> app;
        // Item looks the program up by its image path, passed as a BSTR that UniqueBstr owns.
        UniqueBstr image(program.c_str());
        if (SUCCEEDED(CoCreateInstance(netFwMgr, nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwMgr), manager.putVoid()))
            && SUCCEEDED(manager->get_LocalPolicy(policy.put())) && SUCCEEDED(policy->get_CurrentProfile(profile.put()))
            && SUCCEEDED(profile->get_AuthorizedApplications(apps.put()))
            && SUCCEEDED(apps->Item(image.get(), app.put())) && app) {
            entry.found = true;
            VARIANT_BOOL enabled = VARIANT_FALSE;
            app->get_Enabled(&enabled);
            entry.enabled = enabled != VARIANT_FALSE;
            BSTR name = nullptr;
            // get_Name hands back a BSTR the caller owns, hence the SysFreeString.
            if (SUCCEEDED(app->get_Name(&name)) && name) {
                entry.name = name;
                SysFreeString(name);
            }
        }
    }
    CoUninitialize();
    return entry;
}

} // namespace

// The link's folder is confirmed missing first, so a pass shows CreateShortcut makes the folders
// leading to it. The working folder must come back as the target's folder, compared ignoring case.
TEST_CASE("a shortcut into a missing start-menu folder reads back with target and arguments")
{
    TempDir tmp;
    const std::wstring target = tmp / L"Program Files\\Vendor\\App\\app.exe";
    REQUIRE(CreateDirectoryChain(FolderOf(target)));
    // A tiny file is written so that the shortcut's target exists.
    REQUIRE(WriteFileBytes(target, "MZ"));
    const std::wstring link = tmp / L"Start Menu\\Programs\\Vendor\\App\\App.lnk";
    REQUIRE_FALSE(DirExists(FolderOf(link)));

    REQUIRE(CreateShortcut(target, L"--tray \"a b\"", link));
    LinkInfo info = readShortcut(link);
    REQUIRE(info.loaded);
    CHECK(EqualsIgnoreCase(info.path, target));
    CHECK(info.arguments == L"--tray \"a b\"");
    CHECK(EqualsIgnoreCase(info.workingDir, FolderOf(target)));

    SUBCASE("an existing shortcut is overwritten; empty arguments set none")
    {
        REQUIRE(CreateShortcut(target, L"", link));
        info = readShortcut(link);
        REQUIRE(info.loaded);
        CHECK(info.arguments.empty());
    }
    SUBCASE("a forward-slash shortcut path gets its folders too")
    {
        // The loop turns every backslash into a slash, including those in the temporary path, so
        // the whole path uses forward slashes.
        std::wstring other = tmp.path() + L"/Desk top/Sub/x.lnk";
        for (wchar_t& c : other) {
            if (c == L'\\')
                c = L'/';
        }
        CHECK(CreateShortcut(target, L"-a", other));
        CHECK(readShortcut(other).arguments == L"-a");
    }
}

// Each subcase points the user's https choice at a copy of the helper. It then waits for the file
// the helper writes, which proves the helper started with the address.
TEST_CASE("the browser is the program of the https UserChoice association")
{
    TempDir tmp;
    const std::wstring helper = tmp / L"browser.exe";
    REQUIRE(CopyFileW(HelperPath().c_str(), helper.c_str(), FALSE));
    const std::wstring out = tmp / L"opened.txt";
    const std::wstring url = L"https://mirovia.invalid/protocol/userliscense.html?a=1&b=2";

    SUBCASE("quoted program, %1 replaced")
    {
        // %1 sits inside quotes, so the address, with its & characters, reaches the helper as one
        // argument on a line of its own.
        BrowserAssociation assoc(L"\"" + helper + L"\" record \"" + out + L"\" \"%1\"");
        OpenInBrowser(url);
        REQUIRE(WaitFor([&] { return FileExists(out); }));
        const std::string text = ReadFileBytes(out);
        CHECK(text.find("\n" + WideToUtf8(url) + "\n") != std::string::npos);
    }
    SUBCASE("unquoted command still launches")
    {
        // Only the presence of the address anywhere in the output is checked, since the unquoted
        // command splits differently.
        BrowserAssociation assoc(helper + L" record " + out + L" %1");
        OpenInBrowser(url);
        REQUIRE(WaitFor([&] { return FileExists(out); }));
        CHECK(ReadFileBytes(out).find(WideToUtf8(url)) != std::string::npos);
    }
    SUBCASE("started by the desktop shell, inheriting none of our handles")
    {
        // An inheritable event is made and its handle value handed to the helper. The helper's
        // report must then start with inherited=0.
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
        REQUIRE(event != nullptr);
        // The handle's numeric value, written as text, is what the helper is given to test.
        const std::wstring value = std::to_wstring(reinterpret_cast<uintptr_t>(event));
        BrowserAssociation assoc(L"\"" + helper + L"\" handles \"" + out + L"\" " + value + L" \"%1\"");
        OpenInBrowser(url);
        REQUIRE(WaitFor([&] { return FileExists(out); }));
        const std::string text = ReadFileBytes(out);
        CAPTURE(text);
        CHECK(text.find("inherited=0\n") == 0);
        // Its parent is the shell, not the setup program.
        CHECK(text.find("\nparent=" + std::to_string(GetCurrentProcessId()) + "\n") == std::string::npos);
        CHECK(text.find("\nparent=0\n") == std::string::npos);
        CloseHandle(event);
    }
    SUBCASE("no association opens nothing")
    {
        // A trap: the machine-wide https handler records what it is given,
        // so opening the address any other way than through the user's
        // choice would leave the file.
        const wchar_t* classKey = L"https\\shell\\open\\command";
        // The machine-wide handler is saved so it can be put back. The restore runs before the
        // REQUIRE and CHECKs below, so a failing check cannot leave the trap installed.
        wchar_t saved[1024] = {};
        DWORD savedSize = sizeof(saved);
        const bool hadHandler =
            RegGetValueW(HKEY_CLASSES_ROOT, classKey, nullptr, RRF_RT_REG_SZ, nullptr, saved, &savedSize) == ERROR_SUCCESS;
        const std::wstring trap = L"\"" + helper + L"\" record \"" + out + L"\" \"%1\"";
        REQUIRE(RegSetKeyValueW(HKEY_CLASSES_ROOT, classKey, nullptr, REG_SZ, trap.c_str(),
                                static_cast<DWORD>((trap.size() + 1) * sizeof(wchar_t)))
                == ERROR_SUCCESS);
        OpenInBrowser(url);  // no UserChoice: nothing to start
        // This is sampled right after the call: any helper running now would have been started by
        // it.
        const bool running = IsAnyProcessIn(tmp.path());
        // A sentinel opened afterwards through the same shell: once it has
        // run and every helper has ended, a wrong start of the trap would
        // have been made before it and have written its file.
        const std::wstring sentinel = tmp / L"sentinel.txt";
        bool sentinelRan = false;
        {
            BrowserAssociation assoc(L"\"" + helper + L"\" record \"" + sentinel + L"\" \"%1\"");
            OpenInBrowser(url);
            // Both waits must succeed. The sentinel's file proves the shell ran it, and no process
            // left in the folder means any trap started earlier has finished writing.
            sentinelRan = WaitFor([&] { return FileExists(sentinel); }) && WaitFor([&] { return !IsAnyProcessIn(tmp.path()); });
        }
        const bool opened = FileExists(out);
        if (hadHandler)
            RegSetKeyValueW(HKEY_CLASSES_ROOT, classKey, nullptr, REG_SZ, saved,
                            static_cast<DWORD>((wcslen(saved) + 1) * sizeof(wchar_t)));
        else
            RegDeleteKeyValueW(HKEY_CLASSES_ROOT, classKey, nullptr);
        REQUIRE(sentinelRan);
        CHECK_FALSE(running);
        CHECK_FALSE(opened);
    }
}

// Starting from a list with a deny for Users, each group is added in turn. Each call builds a new
// list from the previous one, which is then freed. The result must drop the deny, keep Everyone's
// read, and give Administrators and SYSTEM inheritable full access. Users must get read and
// execute without write, delete, or rights to change the list or the owner.
TEST_CASE("folder rights: full control for Administrators and SYSTEM, read and execute for Users")
{
    // The DACL is built with the real security functions. (Wine accepts but
    // does not keep file DACLs, so the result is checked before it is set.)
    PACL dacl = startingDacl();
    REQUIRE(dacl != nullptr);
    REQUIRE(deniedEntries(dacl) == 1);
    for (const wchar_t* group : {L"Administrators", L"SYSTEM", L"Users"}) {
        PACL next = nullptr;
        REQUIRE(BuildFolderRightsAcl(dacl, group,
                                     std::wstring(group) == L"Users" ? FolderAccess::ReadExecute : FolderAccess::Full,
                                     &next));
        // The previous list is freed only after the next one has been built from it.
        LocalFree(dacl);
        dacl = next;
    }
    CHECK(deniedEntries(dacl) == 0);
    CHECK(allowedFor(dacl, WinWorldSid) == FILE_GENERIC_READ);  // other entries stay
    BYTE flags = 0;
    CHECK(allowedFor(dacl, WinBuiltinAdministratorsSid, &flags) == FILE_ALL_ACCESS);
    CHECK((flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) == (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
    CHECK(allowedFor(dacl, WinLocalSystemSid) == FILE_ALL_ACCESS);
    const DWORD users = allowedFor(dacl, WinBuiltinUsersSid);
    CHECK((users & FILE_GENERIC_READ) == FILE_GENERIC_READ);
    CHECK((users & FILE_GENERIC_EXECUTE) == FILE_GENERIC_EXECUTE);
    CHECK((users & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER)) == 0);

    PACL config = nullptr;
    // Modify adds write, append and delete for Users, but still no WRITE_DAC or WRITE_OWNER.
    REQUIRE(BuildFolderRightsAcl(dacl, L"Users", FolderAccess::Modify, &config));
    const DWORD usersConfig = allowedFor(config, WinBuiltinUsersSid);
    CHECK((usersConfig & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE)) == (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE));
    CHECK((usersConfig & (WRITE_DAC | WRITE_OWNER)) == 0);
    PACL none = nullptr;
    // Everyone is refused as a group name, both here and by GrantFolderRights below.
    CHECK_FALSE(BuildFolderRightsAcl(dacl, L"Everyone", FolderAccess::Full, &none));
    LocalFree(config);
    LocalFree(dacl);

    SUBCASE("on real folders")
    {
        TempDir tmp;
        const std::wstring app = tmp / L"App";
        REQUIRE(CreateDirectoryChain(app + L"\\config"));
        // A trailing slash on the folder is accepted; a missing folder makes the call fail.
        CHECK(GrantFolderRights(app + L"/", L"Administrators"));
        CHECK(GrantFolderRights(app, L"SYSTEM"));
        CHECK(GrantFolderRights(app, L"Users"));
        CHECK(GrantFolderRights(app + L"\\config", L"Users", FolderAccess::Modify));
        CHECK_FALSE(GrantFolderRights(app, L"Everyone"));
        CHECK_FALSE(GrantFolderRights(tmp / L"missing", L"Users"));
    }
    SUBCASE("never through a link at the folder or above it")
    {
        // Wine cannot keep a file's access list, so what is checked is that
        // no rights are set: the call refuses before it opens anything.
        TempDir tmp;
        REQUIRE(CreateDirectoryChain(tmp / L"target\\sub"));
        const std::wstring link = tmp / L"link";
        REQUIRE(MakeFolderLink(link, tmp / L"target"));
        CapturedSetupLog log;
        CHECK_FALSE(GrantFolderRights(link, L"Users"));
        // A path below the link is refused too, while the same folder reached through its real
        // path still succeeds.
        CHECK_FALSE(GrantFolderRights(link + L"\\sub", L"Administrators", FolderAccess::Full));
        CHECK(log.contains(L"Refused to write through the reparse point \"" + link + L"\""));
        CHECK(GrantFolderRights(tmp / L"target\\sub", L"Users"));
        DeleteFileW(link.c_str());
    }
}

TEST_CASE("granted rights read back from the object: exactly the documented entries")
{
    // Wine keeps no DACL on files (it maps one to the owner and other mode
    // bits and makes one up when asked), so the same steps run on a registry
    // key, whose DACL it keeps, and the list is read back from there.
    const wchar_t* subkey = L"Software\\MiroviaTest\\Rights";
    const std::wstring name = std::wstring(L"CURRENT_USER\\") + subkey;
    HKEY key = nullptr;
    // The key is created and closed at once; only its name is used from here on.
    REQUIRE(RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
            == ERROR_SUCCESS);
    RegCloseKey(key);
    PACL start = startingDacl();
    // The starting list, with its deny entry, is put on the key first, so the grants have an entry
    // to remove and one to keep.
    REQUIRE(SetNamedSecurityInfoW(const_cast<wchar_t*>(name.c_str()), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, start, nullptr)
            == ERROR_SUCCESS);
    LocalFree(start);

    // The grants run in the same order as on the folders. The refused Everyone call must leave the
    // list as it was.
    CHECK(GrantObjectRights(name, SE_REGISTRY_KEY, L"Administrators", FolderAccess::Full));
    CHECK(GrantObjectRights(name, SE_REGISTRY_KEY, L"SYSTEM", FolderAccess::Full));
    CHECK(GrantObjectRights(name, SE_REGISTRY_KEY, L"Users", FolderAccess::ReadExecute));
    CHECK_FALSE(GrantObjectRights(name, SE_REGISTRY_KEY, L"Everyone", FolderAccess::Full));

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    REQUIRE(GetNamedSecurityInfoW(name.c_str(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor)
            == ERROR_SUCCESS);
    REQUIRE(dacl != nullptr);
    CHECK(deniedEntries(dacl) == 0);
    // With exactly four entries, none of the groups can hold two, so each grant replaces that
    // group's entries instead of adding to them.
    CHECK(dacl->AceCount == 4);  // Everyone's entry stays; one entry per group
    CHECK(allowedFor(dacl, WinWorldSid) == FILE_GENERIC_READ);
    const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    BYTE flags = 0;
    CHECK(allowedFor(dacl, WinBuiltinAdministratorsSid, &flags) == FILE_ALL_ACCESS);
    // Each granted entry must carry exactly object-inherit and container-inherit, with no other
    // flag such as inherit-only.
    CHECK(flags == inherit);
    flags = 0;
    CHECK(allowedFor(dacl, WinLocalSystemSid, &flags) == FILE_ALL_ACCESS);
    CHECK(flags == inherit);
    flags = 0;
    CHECK(allowedFor(dacl, WinBuiltinUsersSid, &flags) == (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
    CHECK(flags == inherit);
    LocalFree(descriptor);
    // Deleting the parent test key removes the Rights subkey with it.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\MiroviaTest");
}

// The helper's firewall mode runs the authorisation and prints its diagnostics, and the exact
// two-line output is what is checked.
TEST_CASE("firewall authorisation prints its diagnostic lines")
{
    TempDir tmp;
    const std::wstring program = tmp / L"mirovia.exe";
    REQUIRE(CopyFileW(HelperPath().c_str(), program.c_str(), FALSE));
    std::string output;
    REQUIRE(RunCaptured(L"\"" + HelperPath() + L"\" firewall \"" + program + L"\" \"Mirovia Test\"", output) == 0);
    const std::string name = WideToUtf8(program);
    CAPTURE(output);
    // The program's path is new (a fresh temporary folder): it cannot be
    // enabled yet, so it is found disabled and then added.
    CHECK(output == "Authorized application " + name + " is disabled in the firewall.\n"
                    "Authorized application " + name + " is now enabled in the firewall.\n");
    // Read back where the firewall keeps its entries. Wine's firewall keeps
    // none: it hands out a blank entry for any program, so there a program
    // that was never added cannot be told from an added one.
    const FirewallEntry never = firewallEntry(tmp / L"never-added.exe");
    // A probe for a path that was never added shows whether the firewall keeps real entries. Only
    // then is the added entry read back.
    if (!never.found) {
        const FirewallEntry entry = firewallEntry(program);
        CHECK(entry.found);
        CHECK(entry.enabled);
        CHECK(entry.name == L"Mirovia Test");
    } else {
        MESSAGE("the firewall keeps no entries here; the entry was not read back");
    }

    // With an empty name the string allocation fails and the add reports the same code. No enabled
    // line follows, and the process still exits with 0.
    SUBCASE("an empty display name adds nothing")
    {
        std::string out2;
        // A different program path is used, so the entry from the first run cannot affect the
        // result.
        REQUIRE(RunCaptured(L"\"" + HelperPath() + L"\" firewall \"" + tmp / L"other.exe" + L"\" \"\"", out2) == 0);
        CAPTURE(out2);
        CHECK(out2.find("is disabled in the firewall.\n") != std::string::npos);
        CHECK(out2.find("SysAllocString failed: 0x8007000e\nWindowsFirewallAddApp failed: 0x8007000e\n")
              != std::string::npos);
        CHECK(out2.find("is now enabled") == std::string::npos);
    }
}
