#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

#include <utility>

// An icon drawn from one square PNG file per size. Qt's file icons decode
// every size when they are made, and ask every image plugin what each file
// holds; this one reads a size's file only when that size is wanted, so a tray
// icon costs one small picture and reading it loads no image plugin. What it
// draws is what a QIcon with the same files draws.
QIcon sizedPngIcon(QList<std::pair<int, QString>> files);

// A PNG file read as one, without asking the image plugins what it holds.
QPixmap pngPixmap(const QString& file);
