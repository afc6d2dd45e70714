#pragma once

#include "core/TestCore.h"
#include "core/platform/ProgramPaths.h"
#include "gui/MessageBox.h"
#include "gui/OpenDialog.h"
#include "gui/UnitLark.h"
#include "peers/PeerProcess.h"

#include <QTextBlock>
#include <QTextEdit>
#include <memory>

// The main window over its core, built on a temporary folder of its own, with
// an optional settings file; modal boxes are recorded and answered instead of
// shown.
class FormFixture {
public:
    explicit FormFixture(const QByteArray& ini = {}) {
        if (!ini.isEmpty())
            writeFile(QStringLiteral("netlark.ini"), ini);
        MessageBox::setResponder([this](const MessageBox::Request& request) {
            boxes.append(request);
            return answer;
        });
        core = std::make_unique<TTestCore>(ProgramPaths(dir.path()));
        form = std::make_unique<TFrmLark>(*core);
        form->FormCreate();
    }
    ~FormFixture() {
        form.reset();
        core.reset();
        MessageBox::setResponder({});
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    void writeFile(const QString& name, const QByteArray& bytes) const {
        dir.writeFile(name, bytes);
    }
    QByteArray readFile(const QString& name) const { return dir.readFile(name); }
    QByteArray ini() const { return readFile(QStringLiteral("netlark.ini")); }

    // The status list, one entry a line, without the time stamps.
    QStringList listLines() const {
        QStringList lines;
        const QTextDocument* doc = form->List->document();
        if (doc->isEmpty())
            return lines;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            lines.append(b.text().mid(11));
        return lines;
    }

    peers::TestDir dir;
    QList<MessageBox::Request> boxes;
    bool answer = true; // "OK" / "&Ja"
    std::unique_ptr<TTestCore> core;
    std::unique_ptr<TFrmLark> form;
};
