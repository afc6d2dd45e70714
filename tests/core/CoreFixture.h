#pragma once

#include "core/TestCore.h"
#include "core/platform/ProgramPaths.h"
#include "peers/PeerProcess.h"

#include <QObject>
#include <QTest>
#include <memory>

// The workflow on a temporary folder of its own, started with an optional
// settings file; every status message is recorded.
class CoreFixture {
public:
    explicit CoreFixture(const QByteArray& ini = {}) {
        if (!ini.isEmpty())
            writeFile(QStringLiteral("netlark.ini"), ini);
        core = std::make_unique<TTestCore>(ProgramPaths(dir.path()));
        QObject::connect(core.get(), &TLarkCore::statusMessage, core.get(),
                         [this](const TStatusMsg& msg) { messages.append(msg); });
        core->Startup();
    }

    TSettings& settings() { return core->Settings(); }

    QString path(const QString& name) const { return dir.filePath(name); }
    void writeFile(const QString& name, const QByteArray& bytes) const {
        dir.writeFile(name, bytes);
    }
    QByteArray readFile(const QString& name) const { return dir.readFile(name); }
    QByteArray ini() const { return readFile(QStringLiteral("netlark.ini")); }

    // The lines the window would list, without their time stamps.
    QStringList listLines() const {
        QStringList lines;
        for (const TStatusMsg& msg : messages)
            if (msg.listed)
                lines.append(msg.line.mid(11));
        return lines;
    }
    void clearMessages() { messages.clear(); }
    // Every status line so far, listed or not, for the message of a failed check.
    QByteArray report() const {
        QStringList lines;
        for (const TStatusMsg& msg : messages)
            lines.append(msg.line);
        return lines.join(u'\n').toUtf8();
    }
    // Every detail line follows its failure line, at its level and with its
    // mark, and is no report of its own.
    void verifyDetailsFollowFailures() const {
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const TStatusMsg& msg = messages[i];
            if (!msg.isDetail)
                continue;
            QVERIFY(i > 0);
            const TStatusMsg& failure = messages[i - 1];
            QCOMPARE(failure.detail, msg.text.mid(1));
            QCOMPARE(msg.level, failure.level);
            QCOMPARE(msg.failure, failure.failure);
            QVERIFY(!msg.report);
        }
    }

    peers::TestDir dir;
    QList<TStatusMsg> messages;
    std::unique_ptr<TTestCore> core;
};
