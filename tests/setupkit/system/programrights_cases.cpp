// Which rights the elevated programs give a program they start. Wine keeps
// no access lists on files and runs everything as one user, so the rule is
// checked on descriptors written out as SDDL, the choice on real folders
// (which Wine reports as owned by the user), and the start itself by who
// became the started program's parent.
#include "system/programrights.h"
#include "testutil.h"

#include "system/pathutil.h"
#include "system/textconv.h"

#include <doctest/doctest.h>

#include <sddl.h>

#include <string>

using namespace testutil;

namespace {

// A service SID that the first row uses as owner and as holder of full control. The rule must not
// count it among those who may change the program.
const wchar_t kTrusted[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Parses the SDDL into a descriptor (REQUIRE fails the test on bad SDDL) and asks the rule. It
// then frees the descriptor with LocalFree, as the conversion function needs.
bool lets(const std::wstring& sddl, ACCESS_MASK rights)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                 nullptr));
    const bool result = DescriptorLetsNonAdminsChange(descriptor, rights);
    LocalFree(descriptor);
    return result;
}

} // namespace

// Each row tests one rights set: program file, program folder or ancestor. The results show that
// inherit-only entries grant nothing on the object itself, and creator-owner entries count for
// nothing. A deny for Users does not cancel an allow for Everyone. The drive-root pair shows one
// list can be harmless as a folder above yet changeable as the program's own folder.
TEST_CASE("Who besides administrators may change a program: the access-list rule")
{
    const std::wstring ti = kTrusted;
    struct Case
    {
        const char* what;
        std::wstring sddl;
        ACCESS_MASK rights;
        bool changeable;
    };
    const Case cases[] = {
        {"a Program Files folder", L"O:" + ti + L"D:P(A;;FA;;;" + ti + L")(A;CIIO;GA;;;" + ti +
             L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
             L"(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)",
         kProgramFolderChangeRights, false},
        {"an installed folder, users read and run", L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)",
         kProgramFolderChangeRights, false},
        {"an installed program file", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)", kProgramFileChangeRights,
         false},
        {"users have full control", L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)", kProgramFolderChangeRights, true},
        {"users may modify", L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;BU)", kProgramFileChangeRights, true},
        {"generic write for signed-in users", L"O:BAD:(A;;FA;;;BA)(A;;GW;;;AU)", kProgramFileChangeRights, true},
        {"a user's profile folder", L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-21-1-2-3-1001)",
         kProgramFolderChangeRights, true},
        {"owned by a user, who may rewrite the list", L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)", kAncestorChangeRights,
         true},
        {"write for users only on what is created below", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;GA;;;BU)",
         kProgramFolderChangeRights, false},
        {"an entry for the creator owner", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;CO)", kProgramFolderChangeRights, false},
        {"a deny entry does not outweigh Everyone", L"O:BAD:(D;;FA;;;BU)(A;;FA;;;BA)(A;;FA;;;WD)",
         kProgramFileChangeRights, true},
        {"a deny entry alone grants nothing", L"O:BAD:(D;;FA;;;BU)(A;;FA;;;BA)", kProgramFileChangeRights, false},
        {"read for everyone", L"O:BAD:(A;;FR;;;WD)(A;;FA;;;BA)", kProgramFileChangeRights, false},
        // A drive root lets signed-in users add folders to it, but not
        // rename or delete what is there.
        {"a drive root, as a folder above", L"O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)"
             L"(A;OICIIO;SDGXGWGR;;;AU)",
         kAncestorChangeRights, false},
        {"a drive root, as the program's folder", L"O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
             L"(A;;0x4;;;AU)(A;OICIIO;SDGXGWGR;;;AU)",
         kProgramFolderChangeRights, true},
    };
    for (const Case& c : cases) {
        const std::string what = c.what;
        CAPTURE(what);
        CHECK(lets(c.sddl, c.rights) == c.changeable);
    }
    // A null descriptor counts as changeable by non-admins.
    CHECK(DescriptorLetsNonAdminsChange(nullptr, kProgramFileChangeRights));

    // No access list at all (built by hand: Wine reads "D:NO_ACCESS_CONTROL"
    // as an empty list, which grants nothing).
    SECURITY_DESCRIPTOR open{};
    REQUIRE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(admins);
    REQUIRE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
    REQUIRE(SetSecurityDescriptorOwner(&open, admins, FALSE));
    // A present but null DACL and an absent DACL (the second call) both mean no restriction, so
    // each must count as changeable.
    REQUIRE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    CHECK(DescriptorLetsNonAdminsChange(&open, kProgramFileChangeRights));
    REQUIRE(SetSecurityDescriptorDacl(&open, FALSE, nullptr, FALSE));
    CHECK(DescriptorLetsNonAdminsChange(&open, kProgramFileChangeRights));
}

// Programs the user can change start with desktop-user rights. A missing path and a relative name
// get the same answer.
TEST_CASE("A program in a folder of the user's own is started with the user's rights")
{
    TempDir tmp;
    const std::wstring program = tmp / L"Vendor\\Product\\runner.exe";
    REQUIRE(CreateDirectoryChain(FolderOf(program)));
    REQUIRE(CopyFileW(HelperPath().c_str(), program.c_str(), FALSE));
    // Wine names the user as the owner of every file, as Windows does for
    // the user's profile: anything there is the user's to change.
    CHECK(NonAdminsCanChangeProgram(program));
    CHECK(StartRightsFor(program) == StartRights::DesktopUser);
    CHECK(StartRightsFor(tmp / L"missing\\program.exe") == StartRights::DesktopUser);
    CHECK(StartRightsFor(L"relative.exe") == StartRights::DesktopUser);

    SUBCASE("the desktop shell starts it: its parent is not this program")
    {
        const std::wstring out = tmp / L"parent.txt";
        // In handles mode the helper writes a report that includes its parent's id. That id must
        // be neither this process nor 0.
        const StartedProgram started = StartProgramWithLeastRights(program, L"handles \"" + out + L"\" 0", false);
        CHECK(started.started);
        CHECK(started.rights == StartRights::DesktopUser);
        REQUIRE(WaitFor([&] { return FileExists(out); }));
        const std::string text = ReadFileBytes(out);
        CAPTURE(text);
        CHECK(text.find("\nparent=" + std::to_string(GetCurrentProcessId()) + "\n") == std::string::npos);
        CHECK(text.find("\nparent=0\n") == std::string::npos);
    }
    SUBCASE("a program that keeps running is found for waiting")
    {
        // A helper in window mode keeps running, so the returned process handle can be checked for
        // its image path and waited on.
        const StartedProgram started = StartProgramWithLeastRights(program, L"window rights-test", false);
        REQUIRE(started.started);
        REQUIRE(started.process);
        wchar_t image[MAX_PATH];
        DWORD size = MAX_PATH;
        REQUIRE(QueryFullProcessImageNameW(started.process.get(), 0, image, &size));
        CHECK(EqualsIgnoreCase(std::wstring(image, size), program));
        // The 200 ms timeout shows the child is still running when the handle is checked.
        CHECK(WaitForSingleObject(started.process.get(), 200) == WAIT_TIMEOUT);
        // The child is ended through a second handle opened by its id. The returned handle is then
        // waited on to see it signal.
        HANDLE terminate = OpenProcess(PROCESS_TERMINATE, FALSE, GetProcessId(started.process.get()));
        REQUIRE(terminate);
        TerminateProcess(terminate, 0);
        CloseHandle(terminate);
        CHECK(WaitForSingleObject(started.process.get(), 10000) == WAIT_OBJECT_0);
    }
}
