// Command-line options of the setup program.
#include "startup/options.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

namespace {

struct OptionCase
{
    const char* line;
    std::vector<std::pair<std::string, std::string>> expected;
};

} // namespace

TEST_CASE("ParseOptions splits every shape of option")
{
    const std::vector<OptionCase> cases = {
        {"", {}},
        {"   ", {}},
        {"/S", {{"S", ""}}},
        {"-s", {{"s", ""}}},
        {"--S", {{"S", ""}}},
        {"/silent", {{"silent", ""}}},
        {"/S /s", {{"S", ""}, {"s", ""}}},
        {"--install_path=\"C:\\My Apps\\Foo\"", {{"install_path", "C:\\My Apps\\Foo"}}},
        {"--install_path=\"C:\\My Apps\\Foo\" /S", {{"install_path", "C:\\My Apps\\Foo"}, {"S", ""}}},
        {"/S --install_path=\"C:\\My Apps\\Foo\"", {{"install_path", "C:\\My Apps\\Foo"}, {"S", ""}}},
        {"-install_path=D:\\Apps /S", {{"install_path", "D:\\Apps"}, {"S", ""}}},
        {"-install_path:D:\\Apps", {{"install_path", "D:\\Apps"}}},
        // A space ends the name: the path that follows is not its value.
        {"/install_path C:\\Foo", {{"install_path", ""}}},
        // A value that starts with a space takes the rest of the line.
        {"-install_path= C:\\My Apps /S", {{"install_path", " C:\\My Apps /S"}}},
        {"-install_path=", {{"install_path", ""}}},
        {"-install_path=\"C:\\unterminated", {{"install_path", "C:\\unterminated"}}},
        {"-install_path=\"\"", {{"install_path", ""}}},
        // Later options replace earlier ones; case is kept.
        {"-a=1 -a=2 -A=3", {{"a", "2"}, {"A", "3"}}},
        // Text outside options is skipped.
        {"junk words /S more", {{"S", ""}}},
        // The first character after the prefix always belongs to the name.
        {"-=x", {{"=x", ""}}},
        {"/ ", {{" ", ""}}},
        {"-", {}},
        {"--", {}},
        {"/x", {{"x", ""}}},
        {"-k=v\"w", {{"k", "v\"w"}}},
        {"-k=\"a b\"-z", {{"k", "a b"}, {"z", ""}}},
        {"-path=C:/Program Files/x", {{"path", "C:/Program"}, {"x", ""}}},
        {"-名前=値 /S", {{"名前", "値"}, {"S", ""}}},
    };
    for (const OptionCase& c : cases) {
        CAPTURE(std::string(c.line));
        const OptionMap got = ParseOptions(c.line);
        const OptionMap want(c.expected.begin(), c.expected.end());
        CHECK(got == want);
    }
}

TEST_CASE("Unattended installation is asked for by S or s only")
{
    CHECK(WantsUnattendedInstall(ParseOptions("/S")));
    CHECK(WantsUnattendedInstall(ParseOptions("-s")));
    CHECK(WantsUnattendedInstall(ParseOptions("--install_path=\"C:\\x y\" -s")));
    CHECK_FALSE(WantsUnattendedInstall(ParseOptions("/silent")));
    CHECK_FALSE(WantsUnattendedInstall(ParseOptions("/install_path=S")));
    CHECK_FALSE(WantsUnattendedInstall(ParseOptions("S")));
}
