// Placeholder while the cases are written.
#include <QTest>

class Placeholder : public QObject {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Placeholder)
#include "netlarkd_test.moc"
