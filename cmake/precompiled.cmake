# Precompiled headers: the Qt, QCoro, JSON and standard headers that nearly every source would
# otherwise parse again (most of a test source's compile time goes to them). Targets of one kind
# share one precompiled header: GCC only uses a header built under the same compile definitions
# (QtTest, for one, reads QT_GUI_LIB and QT_TESTCASE_BUILDDIR), and with -Werror a header it
# refuses (-Winvalid-pch) fails the build, so each kind builds its own.
option(TEMBRIX_PCH "Precompile the headers most sources include" ON)

set(TEMBRIX_PCH_CORE
    <algorithm> <chrono> <functional> <memory> <optional> <utility> <vector>
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QHostAddress> <QList> <QObject>
    <QPointer> <QSet> <QSslConfiguration> <QSslSocket> <QString> <QStringList> <QTcpServer>
    <QTcpSocket> <QTimer> <QUrl> <QUuid>
    <QCoroTask> <nlohmann/json.hpp>)
set(TEMBRIX_PCH_TEST ${TEMBRIX_PCH_CORE} <QCoreApplication> <QSignalSpy> <QTemporaryDir> <QTest>)
set(TEMBRIX_PCH_UI ${TEMBRIX_PCH_CORE}
    <QAbstractListModel> <QGuiApplication> <QQmlEngine> <QQuickItem> <QQuickWindow>
    <QtQml/qqmlregistration.h>)

# tembrix_precompile(TARGET HEADER_LIST): TARGET builds a header from the list named.
function(tembrix_precompile target headers)
  if(TEMBRIX_PCH AND NOT TEMBRIX_FUZZ)
    target_precompile_headers(${target} PRIVATE ${${headers}})
  endif()
endfunction()

# tembrix_precompile_like(TARGET FROM): TARGET uses the header FROM built (same definitions).
function(tembrix_precompile_like target from)
  if(TEMBRIX_PCH AND NOT TEMBRIX_FUZZ)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
