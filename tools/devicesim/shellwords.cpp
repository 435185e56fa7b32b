/*
 * Splits command lines into words the way the phone's shell would. splitShellWords only groups by
 * quotes and backslashes. parseShellLine also expands variables from the given map, drops
 * comments, splits on ";", "&&" and "||", and refuses pipes, background jobs and redirection. Both
 * keep one scanning state: the word built so far, whether a word has begun, and the open quote
 * character. The variable expansion is shared through expandVariable, which tells the caller how
 * far it read.
 */
#include "shellwords.h"

namespace sim {

// A quote opens a word, so '' or "" gives an empty word. A backslash as the line's last character
// has nothing to escape and is kept literally.
bool splitShellWords(const QString &line, QStringList *words)
{
    words->clear();
    QString cur;
    bool inWord = false;
    QChar quote;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Inside single quotes every character is literal, backslash included; inside double
        // quotes a backslash escapes whatever character follows it.
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else if (c == QLatin1Char('\\') && quote == QLatin1Char('"') && i + 1 < line.size()) {
                // Skips the backslash and keeps the next character as it is.
                cur += line.at(++i);
            } else {
                cur += c;
            }
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            inWord = true;
        } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            cur += line.at(++i);
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord) {
                words->append(cur);
                cur.clear();
                inWord = false;
            }
        } else {
            cur += c;
            inWord = true;
        }
    }
    // An unclosed quote fails the whole split; *words then holds the words completed before it.
    if (!quote.isNull()) {
        return false;
    }
    if (inWord) {
        words->append(cur);
    }
    return true;
}

} // namespace sim

namespace sim {

namespace {

// Limited to ASCII letters and '_' so that "$é" is not treated as a variable name.
bool isNameStart(QChar c)
{
    return c == QLatin1Char('_') || (c.unicode() < 128 && c.isLetter());
}

// Digits may follow but never start a name, so "$1" is handled as a special parameter instead.
bool isNameChar(QChar c)
{
    return isNameStart(c) || (c.unicode() < 128 && c.isDigit());
}

// Expands "$NAME" / "${NAME}" at line[i] (a '$'); appends the value and
// returns the index of the last character used.
int expandVariable(const QString &line, int i, const QMap<QString, QString> &variables, QString *cur)
{
    // "${NAME}" needs a non-empty name and a closing brace. "${}" and "${NAME" without '}' fall
    // through and keep '$' literally, and the rest of the text is then read as ordinary
    // characters.
    if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('{')) {
        const int close = line.indexOf(QLatin1Char('}'), i + 2);
        // close > i + 2 means at least one character between the braces; indexOf's -1 also fails
        // here.
        if (close > i + 2) {
            *cur += variables.value(line.mid(i + 2, close - i - 2));
            return close;
        }
    } else if (i + 1 < line.size() && isNameStart(line.at(i + 1))) {
        // Takes the longest run of name characters, so "$HOME_DIR" looks up "HOME_DIR", not
        // "HOME".
        int end = i + 1;
        while (end < line.size() && isNameChar(line.at(end))) {
            ++end;
        }
        *cur += variables.value(line.mid(i + 1, end - i - 1));
        // The index of the name's last character, so the caller's ++i moves to the first character
        // after it.
        return end - 1;
    } else if (i + 1 < line.size() && (line.at(i + 1).isDigit() || QStringLiteral("?#$!@*-").contains(line.at(i + 1)))) {
        // Special parameters of a fresh shell: nothing useful, but never literal.
        *cur += line.at(i + 1) == QLatin1Char('?') || line.at(i + 1) == QLatin1Char('#') ? QStringLiteral("0")
                                                                                         : QString();
        // "$?" and "$#" become "0", the other specials expand to nothing; both characters are used
        // up.
        return i + 1;
    }
    *cur += QLatin1Char('$');
    // Returning i itself tells the caller only '$' was used, for example at the end of the line.
    return i;
}

} // namespace

// *commands is cleared first and on error may hold the commands completed before the fault.
bool parseShellLine(const QString &line, const QMap<QString, QString> &variables, QList<ShellCommand> *commands,
                    QString *error)
{
    commands->clear();
    ShellCommand command;
    QString cur;
    bool inWord = false;
    QChar quote;
    // Shared by white space, operators and the end of the line; does nothing when no word has
    // started.
    auto endWord = [&] {
        if (inWord) {
            command.words.append(cur);
            cur.clear();
            inWord = false;
        }
    };
    // Each command records the operator that comes before it: "a && b; c" gives a (""), b ("&&")
    // and c (";"). An operator with no command before it, as in "; a" or "a && && b", is a syntax
    // error.
    auto endCommand = [&](const QString &op) -> bool {
        endWord();
        // Checked after endWord, so an empty quoted word such as '' counts as a command word.
        if (command.words.isEmpty()) {
            *error = QStringLiteral("/system/bin/sh: syntax error: '%1' unexpected").arg(op);
            return false;
        }
        commands->append(command);
        command = ShellCommand();
        command.joinedBy = op;
        return true;
    };
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Single quotes stop every interpretation, including '$' expansion and backslash.
        if (quote == QLatin1Char('\'')) {
            if (c == quote) {
                quote = QChar();
            } else {
                cur += c;
            }
            continue;
        }
        // Inside double quotes a backslash escapes only '$', '`', '"' and '\'; before any other
        // character it stays in the word.
        if (quote == QLatin1Char('"')) {
            if (c == quote) {
                quote = QChar();
            } else if (c == QLatin1Char('\\') && i + 1 < line.size()
                       && QStringLiteral("$`\"\\").contains(line.at(i + 1))) {
                // Takes the escaped character and skips the backslash.
                cur += line.at(++i);
            } else if (c == QLatin1Char('$')) {
                // The expansion continues the word the quote already opened, so "$UNSET" in double
                // quotes still makes an empty word.
                i = expandVariable(line, i, variables, &cur);
            } else {
                cur += c;
            }
            continue;
        }
        // Quotes start a word even if nothing follows inside them.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            inWord = true;
        } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            cur += line.at(++i);
            inWord = true;
        } else if (c.isSpace()) {
            endWord();
        } else if (c == QLatin1Char('#') && !inWord) {
            // Only where no word has begun, so "a#b" stays a literal word.
            break; // a comment runs to the end of the line
        } else if (c == QLatin1Char('$')) {
            // Used below to tell whether the expansion produced text.
            const int before = cur.size();
            i = expandVariable(line, i, variables, &cur);
            // An unquoted variable that expands to nothing does not make a word, so "echo $UNSET"
            // gives the single word "echo"; a literal '$' does start one.
            inWord = inWord || cur.size() > before || line.at(i) == QLatin1Char('$');
        } else if (c == QLatin1Char(';')) {
            // Ends the command before the ';' and starts the next one.
            if (!endCommand(QStringLiteral(";"))) {
                return false;
            }
        } else if ((c == QLatin1Char('&') || c == QLatin1Char('|')) && i + 1 < line.size() && line.at(i + 1) == c) {
            // Doubled "&&" or "||" separates commands; this branch is tried before the
            // single-character refusal below.
            if (!endCommand(QString(2, c))) {
                return false;
            }
            // Skips the second character of the two-character operator.
            ++i;
        } else if (c == QLatin1Char('|') || c == QLatin1Char('&') || c == QLatin1Char('>') || c == QLatin1Char('<')) {
            *error = QStringLiteral("/system/bin/sh: '%1' (pipe, background job or redirection) is not run by the "
                                    "simulated phone")
                         .arg(c);
            // Single '|' or '&' and any '>' or '<' are refused; ">>" too, since only '&' and '|'
            // are tried as doubled operators.
            return false;
        } else {
            cur += c;
            inWord = true;
        }
    }
    // An open quote at the end of the line is an error even if commands were already finished.
    if (!quote.isNull()) {
        *error = QStringLiteral("/system/bin/sh: syntax error: unterminated quoted string");
        return false;
    }
    endWord();
    // A line ending right after ';' is accepted, as in "a;", while one ending after "&&" or "||"
    // is an error. An empty or comment-only line gives no commands and succeeds.
    if (command.words.isEmpty()) {
        if (!command.joinedBy.isEmpty() && command.joinedBy != QLatin1String(";")) {
            *error = QStringLiteral("/system/bin/sh: syntax error: end of line after '%1'").arg(command.joinedBy);
            return false;
        }
    } else {
        commands->append(command);
    }
    return true;
}

} // namespace sim
