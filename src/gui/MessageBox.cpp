/*
 * Shows modal error and question boxes, or passes the request to a responder function if one is
 * set. Both functions ask for the responder at every call, so it can be changed between two boxes.
 */
#include "gui/MessageBox.h"

#include <QMessageBox>
#include <QPushButton>

namespace MessageBox {
namespace {

// Created at first use and empty until setResponder fills it; setting an empty function brings the
// real boxes back.
std::function<bool(const Request&)>& responder() {
    static std::function<bool(const Request&)> instance;
    return instance;
}

} // namespace

void setResponder(std::function<bool(const Request&)> fn) {
    responder() = std::move(fn);
}

void showError(QWidget* parent, const QString& caption, const QString& text) {
    if (responder()) {
        responder()({Kind::Error, caption, text});
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::NoButton, parent);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

bool askYesNo(QWidget* parent, const QString& caption, const QString& text) {
    if (responder())
        return responder()({Kind::Question, caption, text});
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    // Closing the box without a choice counts as no.
    return box.clickedButton() == yes;
}

} // namespace MessageBox
