#include "shellwords.h"

namespace sim {

bool splitShellWords(const QString &line, QStringList *words)
{
    words->clear();
    QString cur;
    bool inWord = false;
    QChar quote;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else if (c == QLatin1Char('\\') && quote == QLatin1Char('"') && i + 1 < line.size()) {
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
    if (!quote.isNull()) {
        return false;
    }
    if (inWord) {
        words->append(cur);
    }
    return true;
}

} // namespace sim
