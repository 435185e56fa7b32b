// Reading of the setup description by the setup program and the uninstaller.
#include "description/setupdescription.h"

#include <doctest/doctest.h>

#include <cstdio>
#include <string>

namespace {

// Wraps one parse by the setup program's reader, chosen by passing InstallLists. Members are built
// in declaration order, so `ok` must stay declared after `config`, `lists` and `error`. Its
// initializer writes into them, and they have to exist by then.
struct Installer
{
    SetupConfig config;
    InstallLists lists;
    std::string error;
    bool ok;
    explicit Installer(const std::string& text) : ok(ParseSetupDescription(text, config, lists, &error)) {}
};

// The uninstaller's counterpart of Installer: passing UninstallLists selects the uninstaller's
// reading of the same text. The same member order keeps the parse's targets built before `ok` is
// set.
struct Uninstaller
{
    SetupConfig config;
    UninstallLists lists;
    std::string error;
    bool ok;
    explicit Uninstaller(const std::string& text) : ok(ParseSetupDescription(text, config, lists, &error)) {}
};

// Sets every key both readers look at, plus an "unknown" config key that must be ignored without
// an error. The top-level and "uninstall" runs differ in cmd ("-install=1" against "-install=2"),
// so a test can tell which list was read. The second runs and regs elements leave keys out so that
// their defaults show.
const char* kFull = R"({
  "config": {
    "parent_dir": "Vendor", "is_need_down": true, "product_dir": "ProdDir", "publisher": "Maker Ltd",
    "version": "1.0.0.1", "name": "产品 Name", "exe": "mirovia.exe", "vol_mini_free_size": 123,
    "privacy_url": "https://example.invalid/p.html", "user_agreement_url": "https://example.invalid/u.html",
    "unknown": 5
  },
  "start_menus": [ {"name": "S1", "path": "p1"}, {"name": "S2"} ],
  "lnks": [ {"name": "\\Tool", "cmd": "-x", "des": "d", "is_pin_task": true} ],
  "runs": [ {"path": "Launcher.exe", "cmd": "-install=1", "wait": true, "show": false, "low": true, "need_check": true},
            {"path": "second.exe"} ],
  "regs": [ {"root": "HKLM", "path": "Software\\X", "key": "k", "value": "7", "type": 4, "wow64": true},
            {"root": "HKCU", "path": "Software\\Y", "key": "s", "value": "text"} ],
  "startups": [ {"name": "auto", "path": "bin\\a.exe", "cmd": "--tray"} ],
  "services": [ {"name": "svc", "cmd": "c", "display": "D", "des": "E", "group": "G"} ],
  "uninstall": {
    "regs": [ {"root": "HKCU", "path": "Software\\Z"} ],
    "runs": [ {"path": "Launcher.exe", "cmd": "-install=2", "show": true, "wait": true, "low": true, "need_check": true} ]
  }
})";

} // namespace

// Every key of kFull is checked on the setup program's side. The elements that omit keys prove the
// defaults: an empty path, wait and need_check false, type 1 and wow64 false.
TEST_CASE("setup program reads every key of a full description")
{
    Installer r(kFull);
    REQUIRE_MESSAGE(r.ok, r.error);
    CHECK(r.config.parent_dir == L"Vendor");
    CHECK(r.config.is_need_down);
    CHECK(r.config.product_dir == L"ProdDir");
    CHECK(r.config.publisher == L"Maker Ltd");
    CHECK(r.config.version == L"1.0.0.1");
    CHECK(r.config.name == L"\u4EA7\u54C1 Name");
    CHECK(r.config.exe == L"mirovia.exe");
    CHECK(r.config.vol_mini_free_size == 123);
    CHECK(r.config.privacy_url == L"https://example.invalid/p.html");
    CHECK(r.config.user_agreement_url == L"https://example.invalid/u.html");

    REQUIRE(r.lists.start_menus.size() == 2);
    CHECK(r.lists.start_menus[0].name == L"S1");
    CHECK(r.lists.start_menus[0].path == L"p1");
    // The second start menu entry has no "path" key, so it stays an empty string.
    CHECK(r.lists.start_menus[1].path.empty());
    REQUIRE(r.lists.lnks.size() == 1);
    CHECK(r.lists.lnks[0].name == L"\\Tool");
    CHECK(r.lists.lnks[0].cmd == L"-x");
    CHECK(r.lists.lnks[0].des == L"d");
    CHECK(r.lists.lnks[0].is_pin_task);
    REQUIRE(r.lists.runs.size() == 2);
    CHECK(r.lists.runs[0].path == L"Launcher.exe");
    CHECK(r.lists.runs[0].cmd == L"-install=1");
    CHECK(r.lists.runs[0].wait);
    CHECK_FALSE(r.lists.runs[0].show);
    CHECK(r.lists.runs[0].low);
    CHECK(r.lists.runs[0].need_check);
    CHECK(r.lists.runs[1].path == L"second.exe");
    CHECK_FALSE(r.lists.runs[1].wait);
    CHECK_FALSE(r.lists.runs[1].need_check);
    REQUIRE(r.lists.regs.size() == 2);
    CHECK(r.lists.regs[0].root == L"HKLM");
    CHECK(r.lists.regs[0].path == L"Software\\X");
    CHECK(r.lists.regs[0].key == L"k");
    CHECK(r.lists.regs[0].value == L"7");
    CHECK(r.lists.regs[0].type == 4);
    CHECK(r.lists.regs[0].wow64);
    CHECK(r.lists.regs[1].type == 1);  // absent type: string value
    CHECK_FALSE(r.lists.regs[1].wow64);
    REQUIRE(r.lists.startups.size() == 1);
    CHECK(r.lists.startups[0].name == L"auto");
    CHECK(r.lists.startups[0].path == L"bin\\a.exe");
    CHECK(r.lists.startups[0].cmd == L"--tray");
    REQUIRE(r.lists.services.size() == 1);
    CHECK(r.lists.services[0].name == L"svc");
    CHECK(r.lists.services[0].cmd == L"c");
    CHECK(r.lists.services[0].display == L"D");
    CHECK(r.lists.services[0].des == L"E");
    CHECK(r.lists.services[0].group == L"G");
    CHECK_FALSE(r.lists.read);  // parsing alone does not mark the job
}

// The uninstaller keeps the shared config keys and lists. product_dir, the two URLs and
// is_need_down keep their defaults even though kFull sets them.
TEST_CASE("uninstaller reads its own subset of a full description")
{
    Uninstaller r(kFull);
    REQUIRE_MESSAGE(r.ok, r.error);
    CHECK(r.config.parent_dir == L"Vendor");
    CHECK(r.config.publisher == L"Maker Ltd");
    CHECK(r.config.version == L"1.0.0.1");
    CHECK(r.config.name == L"\u4EA7\u54C1 Name");
    CHECK(r.config.exe == L"mirovia.exe");
    CHECK(r.config.vol_mini_free_size == 123);
    // Keys the uninstaller never reads.
    CHECK(r.config.product_dir.empty());
    CHECK(r.config.privacy_url.empty());
    CHECK(r.config.user_agreement_url.empty());
    CHECK_FALSE(r.config.is_need_down);

    CHECK(r.lists.start_menus.size() == 2);
    CHECK(r.lists.lnks.size() == 1);
    CHECK(r.lists.regs.size() == 2);
    CHECK(r.lists.startups.size() == 1);
    CHECK(r.lists.services.size() == 1);
    // runs come from "uninstall"."runs" only, without need_check.
    REQUIRE(r.lists.runs.size() == 1);
    CHECK(r.lists.runs[0].path == L"Launcher.exe");
    CHECK(r.lists.runs[0].cmd == L"-install=2");
    CHECK(r.lists.runs[0].show);
    CHECK(r.lists.runs[0].wait);
    CHECK(r.lists.runs[0].low);
    CHECK_FALSE(r.lists.runs[0].need_check);
    // uninstall_regs come from "uninstall"."regs". An element without "type" gets 1 here too, as
    // in the top-level regs.
    REQUIRE(r.lists.uninstall_regs.size() == 1);
    CHECK(r.lists.uninstall_regs[0].root == L"HKCU");
    CHECK(r.lists.uninstall_regs[0].path == L"Software\\Z");
    CHECK(r.lists.uninstall_regs[0].type == 1);
}

// Each row is parsed on its own and the four values are compared with the row. Rows that leave
// vol_mini_free_size alone expect the default 40. Numbers are cut toward zero: 40.9 gives 40 and
// -3.7 gives -3. Values out of range stop at the int32 limits, and booleans count as 1 and 0. An
// is_need_down of the wrong type is silently skipped, unlike the wrong types that fail in the next
// test.
TEST_CASE("values, defaults and conversions")
{
    struct Case
    {
        const char* what;
        const char* json;
        int32_t free_size;
        bool need_down;
        const wchar_t* product_dir;
        const wchar_t* name;
    };
    const Case cases[] = {
        {"no config object keeps every default", R"({"runs": []})", 40, false, L"", L""},
        {"empty config keeps defaults", R"({"config": {}})", 40, false, L"", L""},
        {"product_dir absent takes name", R"({"config": {"name": "Foo"}})", 40, false, L"Foo", L"Foo"},
        {"product_dir empty takes name", R"({"config": {"name": "Foo", "product_dir": ""}})", 40, false, L"Foo", L"Foo"},
        {"product_dir kept when set", R"({"config": {"name": "Foo", "product_dir": "Bar"}})", 40, false, L"Bar", L"Foo"},
        {"is_need_down as string is ignored", R"({"config": {"is_need_down": "true"}})", 40, false, L"", L""},
        {"is_need_down as number is ignored", R"({"config": {"is_need_down": 1}})", 40, false, L"", L""},
        {"is_need_down true", R"({"config": {"is_need_down": true}})", 40, true, L"", L""},
        {"fraction truncated", R"({"config": {"vol_mini_free_size": 40.9}})", 40, false, L"", L""},
        {"negative fraction toward zero", R"({"config": {"vol_mini_free_size": -3.7}})", -3, false, L"", L""},
        {"true as 1", R"({"config": {"vol_mini_free_size": true}})", 1, false, L"", L""},
        {"false as 0", R"({"config": {"vol_mini_free_size": false}})", 0, false, L"", L""},
        {"huge number stops at the range end", R"({"config": {"vol_mini_free_size": 1e300}})", 2147483647, false, L"", L""},
        {"huge negative stops at the range end", R"({"config": {"vol_mini_free_size": -99999999999}})", -2147483647 - 1, false, L"", L""},
        {"keys in other case are ignored", R"({"config": {"Name": "X", "VOL_MINI_FREE_SIZE": "x"}})", 40, false, L"", L""},
        {"config not an object yields nothing", R"({"config": [1, 2]})", 40, false, L"", L""},
        {"config as string yields nothing", R"({"config": "name"})", 40, false, L"", L""},
        {"top level array yields nothing", R"([{"config": {"name": "X"}}])", 40, false, L"", L""},
        {"top level number yields nothing", "42", 40, false, L"", L""},
        {"byte-order mark accepted", "\xEF\xBB\xBF{\"config\": {\"name\": \"B\"}}", 40, false, L"B", L"B"},
        {"empty string stays empty", R"({"config": {"name": ""}})", 40, false, L"", L""},
    };
    for (const Case& c : cases) {
        // Each row runs as its own subcase, named by `what`, so a failing row is reported by its
        // name.
        SUBCASE(c.what)
        {
            Installer r(c.json);
            REQUIRE_MESSAGE(r.ok, r.error);
            CHECK(r.config.vol_mini_free_size == c.free_size);
            CHECK(r.config.is_need_down == c.need_down);
            CHECK(r.config.product_dir == c.product_dir);
            CHECK(r.config.name == c.name);
            // No row sets "exe", so it must stay empty in every case.
            CHECK(r.config.exe.empty());
        }
    }
}

// A value of the wrong type makes the whole parse fail. The error text has to begin with the
// expected reason; rfind with position 0 only matches at the very start. Example: "type must be
// string, but is number" for a name given as 5.
TEST_CASE("wrong types are errors with their reason")
{
    struct Case
    {
        const char* what;
        const char* json;
        const char* error;  // expected start of the error text
    };
    const Case cases[] = {
        {"string key with number", R"({"config": {"name": 5}})", "type must be string, but is number"},
        {"string key with null", R"({"config": {"exe": null}})", "type must be string, but is null"},
        {"string key with bool", R"({"config": {"privacy_url": true}})", "type must be string, but is boolean"},
        {"string key in element", R"({"lnks": [{"name": ["a"]}]})", "type must be string, but is array"},
        {"boolean key with string", R"({"runs": [{"wait": "true"}]})", "type must be boolean, but is string"},
        {"boolean key with number", R"({"lnks": [{"is_pin_task": 1}]})", "type must be boolean, but is number"},
        {"number key with string", R"({"config": {"vol_mini_free_size": "40"}})", "type must be number, but is string"},
        {"number key with null", R"({"regs": [{"type": null}]})", "type must be number, but is null"},
        {"number key with object", R"({"regs": [{"type": {}}]})", "type must be number, but is object"},
        {"array key with object", R"({"runs": {"path": "a"}})", "type must be array, but is object"},
        {"array key with string", R"({"services": "x"})", "type must be array, but is string"},
    };
    for (const Case& c : cases) {
        SUBCASE(c.what)
        {
            Installer r(c.json);
            CHECK_FALSE(r.ok);
            CHECK_MESSAGE(r.error.rfind(c.error, 0) == 0, r.error);
        }
    }
    SUBCASE("syntax errors and empty text")
    {
        // Rejected texts: empty input, an unclosed object, text after the object, a comment and
        // single-quoted keys. Each must fail and leave a non-empty error.
        for (const char* text : {"", "{", "{\"config\": {}} trailing", "{/* comment */}", "{'a': 1}"}) {
            Installer r(text);
            CHECK_FALSE_MESSAGE(r.ok, text);
            CHECK_FALSE(r.error.empty());
        }
    }
}

// A null array reads as empty, and elements keep their order (b, a, c, not sorted). An empty
// object element takes every default. The "uninstall" runs never reach the setup program's runs
// list.
TEST_CASE("arrays: null, empty, order and element defaults")
{
    Installer r(R"({
        "runs": null,
        "regs": [],
        "startups": [ {"name": "b"}, {"name": "a"}, {"name": "c"} ],
        "lnks": [ {} ],
        "uninstall": { "runs": [ {"path": "never read by the setup program"} ] }
    })");
    REQUIRE_MESSAGE(r.ok, r.error);
    CHECK(r.lists.runs.empty());
    CHECK(r.lists.regs.empty());
    REQUIRE(r.lists.startups.size() == 3);
    CHECK(r.lists.startups[0].name == L"b");
    CHECK(r.lists.startups[1].name == L"a");
    CHECK(r.lists.startups[2].name == L"c");
    REQUIRE(r.lists.lnks.size() == 1);
    CHECK(r.lists.lnks[0].name.empty());
    CHECK_FALSE(r.lists.lnks[0].is_pin_task);
}

TEST_CASE("uninstaller: top-level runs ignored, uninstall section optional")
{
    SUBCASE("top-level runs are not read")
    {
        Uninstaller r(R"({"runs": [{"path": "a.exe"}], "config": {"name": "N", "product_dir": "P"}})");
        REQUIRE_MESSAGE(r.ok, r.error);
        CHECK(r.lists.runs.empty());
        // Unlike the setup program, the uninstaller never copies name into product_dir, and it
        // does not even keep the given "P".
        CHECK(r.config.product_dir.empty());  // never takes name in the uninstaller
        CHECK(r.config.name == L"N");
    }
    SUBCASE("uninstall without regs or runs")
    {
        Uninstaller r(R"({"uninstall": {}})");
        REQUIRE_MESSAGE(r.ok, r.error);
        CHECK(r.lists.runs.empty());
        CHECK(r.lists.uninstall_regs.empty());
    }
    SUBCASE("need_check of an uninstall run is not read, even with a wrong type")
    {
        // The uninstaller skips need_check of uninstall runs, so the string "yes" causes no type
        // error and need_check stays false.
        Uninstaller r(R"({"uninstall": {"runs": [{"path": "x", "need_check": "yes"}]}})");
        REQUIRE_MESSAGE(r.ok, r.error);
        REQUIRE(r.lists.runs.size() == 1);
        CHECK_FALSE(r.lists.runs[0].need_check);
    }
    SUBCASE("is_need_down and privacy_url with wrong types are not looked at")
    {
        // Keys the uninstaller never reads are not type-checked, so these wrong types still parse.
        Uninstaller r(R"({"config": {"is_need_down": "x", "privacy_url": 3, "name": "N"}})");
        REQUIRE_MESSAGE(r.ok, r.error);
        CHECK(r.config.name == L"N");
    }
    SUBCASE("a wrong type in uninstall regs is an error")
    {
        // Keys the uninstaller does read are type-checked, so a numeric "root" fails with this
        // exact text.
        Uninstaller r(R"({"uninstall": {"regs": [{"root": 1}]}})");
        CHECK_FALSE(r.ok);
        CHECK(r.error == "type must be string, but is number");
    }
    SUBCASE("the setup program ignores the uninstall section entirely")
    {
        // The setup program does not look inside "uninstall", so a numeric root and a non-array
        // runs still parse.
        Installer r(R"({"uninstall": {"regs": [{"root": 1}], "runs": 5}})");
        CHECK_MESSAGE(r.ok, r.error);
    }
}

// An inline copy of the shipped layout. It has no product_dir, so the setup program takes name for
// it. Each program reads its own runs list, and both agree on name, parent_dir and exe.
TEST_CASE("the shipped description")
{
    const char* shipped = R"({
      "config": {"exe": "mirovia.exe", "is_need_down": true, "version": "1.0.0.1", "vol_mini_free_size": 40,
                 "name": "Mirovia", "publisher": "Mirovia Project", "parent_dir": "Mirovia Project",
                 "privacy_url": "https://mirovia.invalid/protocol/privateliscense.html",
                 "user_agreement_url": "https://mirovia.invalid/protocol/userliscense.html"},
      "runs": [{"path": "Launcher.exe", "cmd": "-install=1", "show": false, "wait": false}],
      "uninstall": {"runs": [{"path": "Launcher.exe", "cmd": "-install=2", "show": false, "wait": false}]}
    })";
    Installer setup(shipped);
    Uninstaller removal(shipped);
    REQUIRE(setup.ok);
    REQUIRE(removal.ok);
    CHECK(setup.config.product_dir == L"Mirovia");
    REQUIRE(setup.lists.runs.size() == 1);
    CHECK(setup.lists.runs[0].cmd == L"-install=1");
    REQUIRE(removal.lists.runs.size() == 1);
    CHECK(removal.lists.runs[0].cmd == L"-install=2");
    // Both copies agree on what locates the installation.
    CHECK(setup.config.name == removal.config.name);
    CHECK(setup.config.parent_dir == removal.config.parent_dir);
    CHECK(setup.config.exe == removal.config.exe);
}

namespace {

// Reads the whole file named by MIROVIA_SHIPPED_DESCRIPTION, a Unix path. Returns an empty string
// when the file cannot be opened, which the test below turns into a failed requirement.
std::string shippedDescription()
{
    std::string text;
#ifdef _WIN32
    const std::string unixPath = MIROVIA_SHIPPED_DESCRIPTION;
    // Under Windows builds the path is reached through the Z: drive: each '/' becomes '\' and
    // every other byte is widened as it is. Example: "/src/d.json" becomes "Z:\src\d.json".
    std::wstring path = L"Z:";
    for (char c : unixPath)
        path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    FILE* file = _wfopen(path.c_str(), L"rb");
#else
    FILE* file = std::fopen(MIROVIA_SHIPPED_DESCRIPTION, "rb");
#endif
    if (!file)
        return text;
    char buffer[4096];
    size_t n;
    // Reads 4096-byte blocks until fread returns 0. Binary mode keeps every byte as stored,
    // including a byte-order mark, which the parser accepts.
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

} // namespace

// Checks the real shipped file rather than a copy: the setup program's view first, then that the
// uninstaller reads the same identity and its own runs list.
TEST_CASE("the shipped setup description names Mirovia and reads the same in both programs")
{
    const std::string text = shippedDescription();
    REQUIRE_FALSE(text.empty());

    Installer setup(text);
    REQUIRE_MESSAGE(setup.ok, setup.error);
    const SetupConfig& c = setup.config;
    CHECK(c.name == L"Mirovia");
    CHECK(c.exe == L"mirovia.exe");
    CHECK(c.version == L"1.0.0.1");
    CHECK(c.is_need_down);
    CHECK(c.vol_mini_free_size == 40);
    CHECK_FALSE(c.publisher.empty());
    CHECK_FALSE(c.parent_dir.empty());
    CHECK(c.product_dir == c.name);
    const std::wstring privacyPage = L"/protocol/privateliscense.html";
    const std::wstring agreementPage = L"/protocol/userliscense.html";
    REQUIRE(c.privacy_url.size() > privacyPage.size() + 8);
    REQUIRE(c.user_agreement_url.size() > agreementPage.size() + 8);
    const std::wstring server = c.privacy_url.substr(0, c.privacy_url.size() - privacyPage.size());
    CHECK(server.rfind(L"https://", 0) == 0);
    CHECK(c.privacy_url == server + privacyPage);
    CHECK(c.user_agreement_url == server + agreementPage);  // one web server

    REQUIRE(setup.lists.runs.size() == 1);
    CHECK(setup.lists.runs[0].path == L"Launcher.exe");
    CHECK(setup.lists.runs[0].cmd == L"-install=1");
    CHECK_FALSE(setup.lists.runs[0].show);
    CHECK_FALSE(setup.lists.runs[0].wait);
    // The shipped file declares no shortcuts, start menu entries, registry values, startups or
    // services; only the one run.
    CHECK(setup.lists.lnks.empty());
    CHECK(setup.lists.start_menus.empty());
    CHECK(setup.lists.regs.empty());
    CHECK(setup.lists.startups.empty());
    CHECK(setup.lists.services.empty());

    // The uninstaller reads the same text. Its config must match the setup program's on every
    // shared key, and its run comes from the "uninstall" section.
    Uninstaller remove(text);
    REQUIRE_MESSAGE(remove.ok, remove.error);
    CHECK(remove.config.name == c.name);
    CHECK(remove.config.exe == c.exe);
    CHECK(remove.config.parent_dir == c.parent_dir);
    CHECK(remove.config.publisher == c.publisher);
    CHECK(remove.config.version == c.version);
    CHECK(remove.config.vol_mini_free_size == c.vol_mini_free_size);
    REQUIRE(remove.lists.runs.size() == 1);
    CHECK(remove.lists.runs[0].path == L"Launcher.exe");
    CHECK(remove.lists.runs[0].cmd == L"-install=2");
    CHECK_FALSE(remove.lists.runs[0].show);
    CHECK_FALSE(remove.lists.runs[0].wait);
    CHECK(remove.lists.uninstall_regs.empty());
}
