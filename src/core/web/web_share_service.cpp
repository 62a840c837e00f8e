#include "web/web_share_service.h"

namespace tembrix {

class WebShareService::Impl
{
public:
    WebShareState state;
};

WebShareService::WebShareService(SettingsService &, SecurityService &, ServerService &, HistoryService &, FileSaver &,
                                 TransferEngine &)
    : m_impl(std::make_unique<Impl>())
{}

WebShareService::~WebShareService() = default;

const WebShareState &WebShareService::state() const
{
    return m_impl->state;
}

QCoro::Task<void> WebShareService::startShare(QList<CrossFile>, std::optional<QString>)
{
    m_impl->state.error = QStringLiteral("Sharing with a browser is not available yet.");
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> WebShareService::startReceive(std::optional<QString>)
{
    m_impl->state.error = QStringLiteral("Receiving from a browser is not available yet.");
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> WebShareService::stop()
{
    m_impl->state = WebShareState{};
    Q_EMIT stateChanged();
    co_return;
}

void WebShareService::answerBrowser(const QString &, bool) {}

} // namespace tembrix
