// Placeholder while the cases are written.
#include <QTest>

class Placeholder : public QObject {
    Q_OBJECT
};

QTEST_MAIN(Placeholder)
#include "form_pages_dialog_test.moc"
