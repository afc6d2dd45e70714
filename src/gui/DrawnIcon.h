#pragma once

#include <QIcon>

// The pictures of the window's small buttons, drawn at the size asked for in
// the palette's colours, so they follow a dark theme and stay sharp at any
// scale. The style's standard pictures would be looked up in the desktop's
// icon theme first, and that lookup costs the window's start milliseconds.
enum class DrawnPicture {
    Information, // a circled "i"
    Help,        // a circled "?"
    ClearList,   // lines of text, crossed out
    Open,        // a folder
};

QIcon drawnIcon(DrawnPicture picture);
