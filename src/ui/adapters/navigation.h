#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class HomeTabService;

// The window's navigation as pages use it: the home page's tab, the pages pushed above the home
// page, and the snack bar. A page asks; the window, which owns the page stack, carries it out
// (and ignores a page asked for while another one is open).
class Navigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's navigation is App.navigation")

    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(int tabCount READ tabCount CONSTANT)

public:
    // The home page's tabs, in the order the rail and the bar show them.
    enum Tab { Send, Receive, Transfers, Settings };
    Q_ENUM(Tab)

    explicit Navigation(HomeTabService &homeTab, QObject *parent = nullptr);

    int tab() const;
    // Indices outside the tabs are ignored.
    void setTab(int index);
    int tabCount() const;

    Q_INVOKABLE void openPairPage() { Q_EMIT pairPageRequested(); }
    // A send of the current selection to the listed device with this fingerprint.
    Q_INVOKABLE void openProgressPage(const QString &fingerprint) { Q_EMIT progressPageRequested(fingerprint); }
    // A send of the current selection to the listed devices with these fingerprints.
    Q_INVOKABLE void openGroupProgressPage(const QStringList &fingerprints)
    {
        Q_EMIT groupProgressPageRequested(fingerprints);
    }
    Q_INVOKABLE void openPrivacyPage() { Q_EMIT privacyPageRequested(); }
    // The browser link's sheet, starting to share the selection ("share") or to receive from
    // browsers ("receive").
    Q_INVOKABLE void openWebShare(const QString &mode) { Q_EMIT webShareRequested(mode); }
    // A transient message at the bottom of the window, over every page.
    Q_INVOKABLE void showNotice(const QString &text) { Q_EMIT noticeRequested(text); }

Q_SIGNALS:
    void tabChanged();
    void pairPageRequested();
    void progressPageRequested(const QString &fingerprint);
    void groupProgressPageRequested(const QStringList &fingerprints);
    void privacyPageRequested();
    void webShareRequested(const QString &mode);
    void noticeRequested(const QString &text);

private:
    HomeTabService &m_homeTab;
};

} // namespace tembrix
