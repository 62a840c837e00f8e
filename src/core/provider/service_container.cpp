/*
 * Keeps service entries by type and remembers when each key first appeared, so teardown destroys
 * them newest first.
 */
#include "provider/service_container.h"

namespace tembrix {

ServiceContainer::~ServiceContainer()
{
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it)
        m_entries.erase(*it);
}

void ServiceContainer::insert(std::type_index key, std::shared_ptr<void> entry)
{
    // A replaced key keeps its first place in the teardown order.
    if (m_entries.count(key) == 0)
        m_order.push_back(key);
    m_entries[key] = std::move(entry);
}

} // namespace tembrix
