#pragma once

#include "WinInetControl.h"

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

// Widgets as the FTP component's linked progress controls, for its tests.
class QuickProgressBar : public TQuickProgressBar {
public:
    explicit QuickProgressBar(QProgressBar* bar)
        : m_bar(bar) {}
    void setMaximum(int maximum) override { m_bar->setMaximum(maximum); }
    void setValue(int value) override { m_bar->setValue(value); }

private:
    QProgressBar* m_bar;
};

class QuickLabel : public TQuickText {
public:
    explicit QuickLabel(QLabel* label)
        : m_label(label) {}
    void setText(const QString& text) override { m_label->setText(text); }

private:
    QLabel* m_label;
};

// A status bar with label panels shows the text in the first one; without
// panels it is the bar's simple text.
class QuickStatusBar : public TQuickText {
public:
    explicit QuickStatusBar(QStatusBar* bar)
        : m_bar(bar) {}
    void setText(const QString& text) override {
        if (auto* panel = m_bar->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            panel->setText(text);
        else
            m_bar->showMessage(text);
    }

private:
    QStatusBar* m_bar;
};
