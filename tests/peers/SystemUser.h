#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace peers {

// Runs a program to its end; its output (both channels) is appended to output.
bool runProgram(const QString& program, const QStringList& args, QByteArray& output,
                const QByteArray& input = {}, const QString& workDir = {});

// A system account with a password and a home of the test's own, for servers
// that log in real users. Made by make(), removed by the destructor: root only.
class SystemUser {
public:
    SystemUser() = default;
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;
    ~SystemUser() { remove(); }

    // prefix: a short tag of the server; the name adds the process and a count,
    // so parallel test programs each have their own. home must exist.
    bool make(const QString& prefix, const QString& home, const QString& password,
              QByteArray& error);
    void remove();
    const QString& name() const { return m_name; }

private:
    QString m_name;
};

} // namespace peers
