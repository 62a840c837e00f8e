/*
 * Both calls reorder an item among its parent's children, and only when both items are non-null
 * and distinct and share the same non-null parent.
 */
#include "widget/tab_order.h"

namespace tembrix {

void TabOrder::placeBefore(QQuickItem *item, QQuickItem *sibling) const
{
    if (item && sibling && item != sibling && item->parentItem() && item->parentItem() == sibling->parentItem())
        item->stackBefore(sibling);
}

void TabOrder::placeAfter(QQuickItem *item, QQuickItem *sibling) const
{
    if (item && sibling && item != sibling && item->parentItem() && item->parentItem() == sibling->parentItem())
        item->stackAfter(sibling);
}

} // namespace tembrix
