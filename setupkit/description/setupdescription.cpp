/*
 * Turns the setup description's JSON text into SetupConfig fields and job lists, one overload per
 * job. Both overloads parse the whole text, copy the known keys of "config" into the shared
 * settings record, then append one record per array element through takeArray and the matching
 * read* function. Each take* helper leaves its target alone when the key is missing and throws
 * TypeError on a value of the wrong type. guarded turns that, or any parser exception, into a
 * false result and a message. Values already in `config` and `lists` that the text does not
 * mention stay as they were.
 */
#include "description/setupdescription.h"

#include "system/textconv.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using json = nlohmann::json;

// A value of the wrong JSON type; ends the reading.
struct TypeError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void wrongType(const char* expected, const json& value)
{
    // The message names the expected type and the JSON type found, for example "type must be
    // string, but is number".
    throw TypeError(std::string("type must be ") + expected + ", but is " + value.type_name());
}

// Each take* leaves `out` untouched when `object` is not an object or lacks the key.
void takeString(const json& object, const char* key, std::wstring& out)
{
    const auto it = object.find(key);
    if (it == object.end())
        return;
    if (!it->is_string())
        wrongType("string", *it);
    // The JSON string is UTF-8; it is converted to the wide string the records keep.
    out = Utf8ToWide(it->get_ref<const std::string&>());
}

void takeBool(const json& object, const char* key, bool& out)
{
    const auto it = object.find(key);
    if (it == object.end())
        return;
    if (!it->is_boolean())
        wrongType("boolean", *it);
    out = it->get<bool>();
}

// Numbers and booleans become a signed 32-bit integer: fractions are cut
// toward zero; values beyond the range stop at its ends.
void takeInt(const json& object, const char* key, int32_t& out)
{
    const auto it = object.find(key);
    if (it == object.end())
        return;
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    if (it->is_boolean()) {
        out = it->get<bool>() ? 1 : 0;
    } else if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        // Unsigned values are never below zero, so only the upper end is checked: 5000000000
        // becomes 2147483647.
        out = v > static_cast<uint64_t>(hi) ? static_cast<int32_t>(hi) : static_cast<int32_t>(v);
    } else if (it->is_number_integer()) {
        const int64_t v = it->get<int64_t>();
        // Signed values are clamped at both ends, so -5000000000 becomes -2147483648.
        out = static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
    } else if (it->is_number_float()) {
        // trunc cuts toward zero before the comparison, so 3.9 gives 3 and -3.9 gives -3, while
        // 1e12 stops at 2147483647.
        const double v = std::trunc(it->get<double>());
        out = v <= static_cast<double>(lo) ? static_cast<int32_t>(lo)
            : v >= static_cast<double>(hi) ? static_cast<int32_t>(hi)
                                            : static_cast<int32_t>(v);
    } else {
        // Strings, arrays, objects and null are refused.
        wrongType("number", *it);
    }
}

// Appends one record per element of the array under `key`; `read` fills a
// record from one element. Absent or null gives no entries.
template <typename Record, typename ReadFn>
void takeArray(const json& object, const char* key, std::vector<Record>& list, ReadFn read)
{
    const auto it = object.find(key);
    // A null array counts as absent here, whereas null under a scalar key throws in the take*
    // helpers.
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_array())
        wrongType("array", *it);
    // Entries are appended, so `list` keeps what it already held. An element that is not an object
    // yields a record with its defaults, since find sees no keys in it.
    for (const json& element : *it) {
        Record record;
        read(element, record);
        list.push_back(std::move(record));
    }
}

void readStartMenu(const json& e, StartMenuEntry& r)
{
    takeString(e, "name", r.name);
    takeString(e, "path", r.path);
}

void readShortcut(const json& e, ShortcutEntry& r)
{
    takeString(e, "name", r.name);
    takeString(e, "cmd", r.cmd);
    takeString(e, "des", r.des);
    takeBool(e, "is_pin_task", r.is_pin_task);
}

void readRun(const json& e, RunEntry& r)
{
    takeString(e, "path", r.path);
    takeString(e, "cmd", r.cmd);
    takeBool(e, "wait", r.wait);
    takeBool(e, "show", r.show);
    takeBool(e, "low", r.low);
    takeBool(e, "need_check", r.need_check);
}

// The uninstaller's runs: same record, "need_check" is not read.
void readUninstallRun(const json& e, RunEntry& r)
{
    takeString(e, "cmd", r.cmd);
    takeString(e, "path", r.path);
    takeBool(e, "show", r.show);
    takeBool(e, "wait", r.wait);
    takeBool(e, "low", r.low);
}

void readReg(const json& e, RegEntry& r)
{
    takeString(e, "root", r.root);
    takeString(e, "path", r.path);
    takeString(e, "key", r.key);
    takeString(e, "value", r.value);
    // A missing "type" keeps the record's default of 1.
    takeInt(e, "type", r.type);
    takeBool(e, "wow64", r.wow64);
}

void readStartup(const json& e, StartupEntry& r)
{
    takeString(e, "name", r.name);
    takeString(e, "path", r.path);
    takeString(e, "cmd", r.cmd);
}

void readService(const json& e, ServiceEntry& r)
{
    takeString(e, "name", r.name);
    takeString(e, "cmd", r.cmd);
    takeString(e, "display", r.display);
    takeString(e, "des", r.des);
    takeString(e, "group", r.group);
}

json parseDocument(std::string_view text)
{
    // Exceptions on, no callback, comments refused; a leading UTF-8 byte-order
    // mark is skipped by the parser.
    return json::parse(text.begin(), text.end(), nullptr, true, false);
}

// Runs `fn` and reports whether it finished. `error` is written only on failure, so a successful
// run leaves it untouched.
template <typename Fn>
bool guarded(Fn fn, std::string* error)
{
    try {
        fn();
        return true;
    } catch (const TypeError& e) {
        if (error)
            *error = e.what();
    } catch (const json::exception& e) {
        if (error)
            *error = e.what();
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
    }
    return false;
}

} // namespace

bool ParseSetupDescription(std::string_view text, SetupConfig& config, InstallLists& lists, std::string* error)
{
    return guarded([&] {
        // The whole text is parsed before any field is written, so a syntax error changes nothing.
        // A wrong type found later can leave earlier fields and entries already set.
        const json doc = parseDocument(text);
        const auto cfg = doc.find("config");
        // A missing "config" leaves the settings record as it was; a "config" that is not an
        // object sets nothing either.
        if (cfg != doc.end()) {
            takeString(*cfg, "parent_dir", config.parent_dir);
            // Only a real boolean counts here; anything else keeps the default.
            const auto down = cfg->find("is_need_down");
            // Unlike takeBool, a string or number here does not fail the parse.
            if (down != cfg->end() && down->is_boolean())
                config.is_need_down = down->get<bool>();
            takeString(*cfg, "product_dir", config.product_dir);
            takeString(*cfg, "publisher", config.publisher);
            takeString(*cfg, "version", config.version);
            takeString(*cfg, "name", config.name);
            // Runs after "name" is read, so a description with name "Foo" and no product_dir gives
            // product_dir "Foo". A product_dir already held from an earlier parse is kept.
            if (config.product_dir.empty())
                config.product_dir = config.name;
            takeString(*cfg, "exe", config.exe);
            takeInt(*cfg, "vol_mini_free_size", config.vol_mini_free_size);
            takeString(*cfg, "privacy_url", config.privacy_url);
            takeString(*cfg, "user_agreement_url", config.user_agreement_url);
        }
        // Arrays are read in this order; a wrong type in one stops the reading and leaves the
        // later arrays unread.
        takeArray(doc, "start_menus", lists.start_menus, readStartMenu);
        takeArray(doc, "lnks", lists.lnks, readShortcut);
        takeArray(doc, "runs", lists.runs, readRun);
        takeArray(doc, "regs", lists.regs, readReg);
        takeArray(doc, "startups", lists.startups, readStartup);
        takeArray(doc, "services", lists.services, readService);
    }, error);
}

// The uninstaller's reading takes fewer "config" keys. is_need_down, product_dir and the two URLs
// are not read, so they keep whatever the shared record holds.
bool ParseSetupDescription(std::string_view text, SetupConfig& config, UninstallLists& lists, std::string* error)
{
    return guarded([&] {
        const json doc = parseDocument(text);
        const auto cfg = doc.find("config");
        if (cfg != doc.end()) {
            takeString(*cfg, "parent_dir", config.parent_dir);
            takeString(*cfg, "publisher", config.publisher);
            takeString(*cfg, "version", config.version);
            takeString(*cfg, "name", config.name);
            takeString(*cfg, "exe", config.exe);
            takeInt(*cfg, "vol_mini_free_size", config.vol_mini_free_size);
        }
        takeArray(doc, "start_menus", lists.start_menus, readStartMenu);
        takeArray(doc, "lnks", lists.lnks, readShortcut);
        takeArray(doc, "regs", lists.regs, readReg);
        takeArray(doc, "startups", lists.startups, readStartup);
        takeArray(doc, "services", lists.services, readService);
        // Top-level "runs" are ignored here. The uninstaller's runs and its extra registry entries
        // come only from the "uninstall" object.
        const auto uninstall = doc.find("uninstall");
        if (uninstall != doc.end()) {
            if (uninstall->contains("regs"))
                takeArray(*uninstall, "regs", lists.uninstall_regs, readReg);
            takeArray(*uninstall, "runs", lists.runs, readUninstallRun);
        }
    }, error);
}
