#pragma once

#include <QString>
#include <functional>

class QWidget;

// Every modal box of the program goes through here, so tests can answer it.
namespace MessageBox {

enum class Kind { Error, Question };

struct Request {
    Kind kind;
    QString caption;
    QString text;
};

// An error box with one "OK" button.
void showError(QWidget* parent, const QString& caption, const QString& text);
// A question with "&Ja" and "&Nein"; true for "&Ja".
bool askYesNo(QWidget* parent, const QString& caption, const QString& text);

// Test seam: while set, no box is shown; the responder sees each request and
// gives the answer (true: "OK" or "&Ja").
void setResponder(std::function<bool(const Request&)> responder);

} // namespace MessageBox
