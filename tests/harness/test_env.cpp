/*
 * Builds the service containers tests run against and routes log lines into a list. makeContainer
 * lets a seed callback write to the newly opened store before AppServices takes it, and fills only
 * the third field of the identity.
 */
#include "test_env.h"

#include "app/app_services.h"
#include "base/logging.h"
#include "store/persistence_service.h"
#include "store/security_service.h"

namespace tembrix::test {

std::unique_ptr<AppServices> makeContainer(const QString &storeFile, const QString &ownFingerprint,
                                           const std::function<void(PersistenceService &)> &seed)
{
    auto store = PersistenceService::initialize(storeFile);
    if (seed)
        seed(*store);
    return std::make_unique<AppServices>(std::move(store), StoredSecurityContext{QString(), QString(), ownFingerprint});
}

std::unique_ptr<AppServices> makeServices(const QString &storeFile, const StoredSecurityContext &identity,
                                          const AppServices::Options &options)
{
    return std::make_unique<AppServices>(PersistenceService::initialize(storeFile), identity, options);
}

LogCapture::LogCapture()
{
    // The sink refers to this object, so the destructor must reset it before the list goes away.
    logging::setSink([this](const QString &line) { m_lines.append(line); });
}

LogCapture::~LogCapture()
{
    logging::setSink({});
}

} // namespace tembrix::test
