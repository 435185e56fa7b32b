#ifndef FAKEADB_H
#define FAKEADB_H

// A tiny stand-in for adb used by tests that need a program with scripted
// output and exit code. It records its arguments (one per line) so tests can
// check the exact command line the product built.

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

class FakeAdb
{
public:
    FakeAdb()
    {
        m_path = m_dir.path() + "/adb";
        setBehaviour("", 0);
    }

    QString path() const { return m_path; }
    QString dir() const { return m_dir.path(); }

    // stdoutText is printed as it stands (printf %s), then the script exits with exitCode.
    // With crash=true the script kills itself with SIGSEGV after printing.
    void setBehaviour(const QString &stdoutText, int exitCode, const QString &stderrText = QString(),
                      bool crash = false)
    {
        writeFile(m_dir.path() + "/stdout.txt", stdoutText);
        writeFile(m_dir.path() + "/stderr.txt", stderrText);
        QString script = "#!/bin/sh\n"
                         "d=$(dirname \"$0\")\n"
                         ": > \"$d/args.txt\"\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args.txt\"; done\n"
                         "cat \"$d/stdout.txt\"\n"
                         "cat \"$d/stderr.txt\" >&2\n";
        if (crash) {
            script += "kill -SEGV $$\n";
        }
        script += QString("exit %1\n").arg(exitCode);
        writeFile(m_path, script);
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QStringList lastArguments() const
    {
        QFile f(m_dir.path() + "/args.txt");
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList args = QString::fromUtf8(f.readAll()).split('\n');
        if (!args.isEmpty() && args.last().isEmpty()) {
            args.removeLast();
        }
        return args;
    }

private:
    static void writeFile(const QString &path, const QString &text)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(text.toUtf8());
        }
    }

    QTemporaryDir m_dir;
    QString m_path;
};

#endif // FAKEADB_H
