#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tembrix {

class HomeTabService;

// The selected home tab, as a page index, read and written by the rail and the bar.
class HomeTabs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(int current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(int count READ count CONSTANT)

public:
    explicit HomeTabs(HomeTabService &service);
    static HomeTabs *create(QQmlEngine *, QJSEngine *);

    int current() const;
    void setCurrent(int index);
    int count() const;

Q_SIGNALS:
    void currentChanged();

private:
    HomeTabService &m_service;
};

} // namespace tembrix
