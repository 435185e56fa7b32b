/*
 * Splits the command line into options by scanning it once, left to right, and filling the map as
 * each option ends. For example, `/S -D:"C:\Program Files\X" x` gives S with an empty value and D
 * with `C:\Program Files\X`. The trailing x is skipped because no prefix comes before it.
 */
#include "startup/options.h"

OptionMap ParseOptions(std::string_view text)
{
    OptionMap options;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Seeking a prefix.
        const char c = text[i];
        if (c != '-' && c != '/') {
            ++i;
            continue;
        }
        // A lone "-" or "/" is one prefix character. Only a doubled dash is joined, so "//x" gives
        // the name "/x".
        if (c == '-' && i + 1 < n && text[i + 1] == '-')
            ++i;  // "--" is one prefix
        ++i;
        if (i >= n)
            break;  // a prefix at the very end names nothing

        // The name: its first character is taken as it is.
        const size_t nameStart = i;
        // Starting one past nameStart means a first character of ' ', ':' or '=' still forms a
        // one-character name. For example, "-:" names ":".
        size_t j = nameStart + 1;
        while (j < n && text[j] != ' ' && text[j] != ':' && text[j] != '=')
            ++j;
        std::string name(text.substr(nameStart, j - nameStart));
        // The name ran to the end of the text, so it gets an empty value and the scan is over.
        if (j >= n) {
            options[name] = std::string();
            break;
        }
        if (text[j] == ' ') {
            options[name] = std::string();
            i = j + 1;
            continue;
        }

        // ":" or "=": the value starts at the next character.
        const size_t valueStart = j + 1;
        if (valueStart >= n) {
            options[name] = std::string();
            break;
        }
        // A space right after ":" or "=" makes the value the whole rest of the text, space
        // included.
        if (text[valueStart] == ' ') {
            options[name] = std::string(text.substr(valueStart));
            break;
        }
        // Inside quotes, spaces belong to the value. An unclosed quote takes the value to the end
        // of the text.
        if (text[valueStart] == '"') {
            const size_t close = text.find('"', valueStart + 1);
            if (close == std::string_view::npos) {
                options[name] = std::string(text.substr(valueStart + 1));
                break;
            }
            options[name] = std::string(text.substr(valueStart + 1, close - valueStart - 1));
            i = close + 1;
            continue;
        }
        const size_t space = text.find(' ', valueStart);
        if (space == std::string_view::npos) {
            options[name] = std::string(text.substr(valueStart));
            break;
        }
        options[name] = std::string(text.substr(valueStart, space - valueStart));
        i = space + 1;
    }
    return options;
}

bool WantsUnattendedInstall(const OptionMap& options)
{
    // The name must be exactly "S" or "s", whatever prefix came before it. "/Silent" is stored as
    // "Silent" and does not count.
    return options.count("S") > 0 || options.count("s") > 0;
}
