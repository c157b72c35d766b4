#pragma once
// The client's events as the operator sees them: a row of an event list found by its comment, the
// time it stands for, and the times of the timeline's event marks.

#include "stationscreen.h"

#include <QTest>
#include <algorithm>

namespace stationtest {

// The row of the event list of that object name that shows the comment, or null.
inline QQuickItem *eventRow(const Screen &client, const QString &list, const QString &comment)
{
    auto *view = client.child<QQuickItem>(list);
    if (!view)
        return nullptr;
    QList<QQuickItem *> items;
    collectItems(view, &items);
    for (QQuickItem *item : qAsConst(items)) {
        if (!item->property("time").isValid())
            continue;
        QList<QQuickItem *> labels;
        collectItems(item, &labels);
        for (QQuickItem *label : qAsConst(labels))
            if (label->property("text").toString() == comment)
                return item;
    }
    return nullptr;
}

// The time (ms since the epoch) that row stands for: what it lists and what a click replays.
inline double eventRowTime(const Screen &client, const QString &list, const QString &comment)
{
    QQuickItem *item = eventRow(client, list, comment);
    return item ? item->property("time").toDouble() : qQNaN();
}

// The times of the timeline's event marks (its only items with a time and no text), in order.
inline QList<double> timelineMarkTimes(const Screen &client)
{
    QList<QQuickItem *> items;
    collectItems(client.child<QQuickItem>(QStringLiteral("timeline")), &items);
    QList<double> times;
    for (QQuickItem *item : qAsConst(items))
        if (item->property("time").isValid() && !item->property("text").isValid())
            times << item->property("time").toDouble();
    std::sort(times.begin(), times.end());
    return times;
}

inline void clickItem(QQuickWindow *window, QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

} // namespace stationtest
