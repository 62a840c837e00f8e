#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

// Tab follows the item tree, and a list view adds a row it makes as the last child whatever its
// place: a row scrolled back into view would be reached after every other. The list's rows take
// their place among their siblings with these, so Tab and Shift+Tab go row by row.
class TabOrder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // `item` comes just before (after) `sibling` in the tree; nothing when they are not siblings.
    Q_INVOKABLE void placeBefore(QQuickItem *item, QQuickItem *sibling) const;
    Q_INVOKABLE void placeAfter(QQuickItem *item, QQuickItem *sibling) const;
};

} // namespace tembrix
