/*
 * Builds service containers for tests, with a persistence store opened on the given file and
 * seeded by the optional callback, plus a security service holding only the given fingerprint.
 * LogCapture collects log lines while it lives.
 */
#include "test_env.h"

#include "base/logging.h"
#include "provider/persistence_service.h"
#include "provider/security_service.h"
#include "provider/service_container.h"

namespace tembrix::test {

std::unique_ptr<ServiceContainer> makeContainer(const QString &storeFile, const QString &ownFingerprint,
                                                const std::function<void(PersistenceService &)> &seed)
{
    auto container = std::make_unique<ServiceContainer>();
    auto store = PersistenceService::initialize(storeFile);
    // Seeding runs before the store is moved into the container.
    if (seed)
        seed(*store);
    container->set<PersistenceService>(std::move(store));
    container->set<SecurityService>(
        std::make_unique<SecurityService>(StoredSecurityContext{QString(), QString(), ownFingerprint}));
    return container;
}

LogCapture::LogCapture()
{
    logging::setSink([this](const QString &line) { m_lines.append(line); });
}

LogCapture::~LogCapture()
{
    // Removes the sink that holds this pointer so it does not outlive the object.
    logging::setSink({});
}

} // namespace tembrix::test
