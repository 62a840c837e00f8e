#pragma once

#include "model/device_type.h"

#include <QCoroTask>
#include <QString>
#include <concepts>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tembrix {

class ServiceContainer;

// An action that belongs to no single service: its work runs against the whole container.
template <class A>
concept GlobalAction = requires(const A &action, ServiceContainer &container)
{
    {
        action.run(container)
        } -> std::same_as<QCoro::Task<void>>;
};

// Holds one instance of each shared service. An entry is created on first use through
// `T::create(ServiceContainer &)` and lives as long as the container; entries that cannot build
// themselves (the preference store, the identity) are supplied up front with `set`.
// Entries are destroyed in the reverse order of their creation.
class ServiceContainer
{
public:
    ServiceContainer() = default;
    ServiceContainer(const ServiceContainer &) = delete;
    ServiceContainer &operator=(const ServiceContainer &) = delete;
    ~ServiceContainer();

    template <class T> T &get()
    {
        const std::type_index key(typeid(T));
        auto it = m_entries.find(key);
        if (it != m_entries.end())
            return *static_cast<T *>(it->second.get());
        std::unique_ptr<T> created = T::create(*this);
        T &ref = *created;
        insert(key, std::shared_ptr<void>(std::move(created)));
        return ref;
    }

    template <class T> void set(std::unique_ptr<T> entry)
    {
        insert(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(entry)));
    }

    template <class T> bool has() const { return m_entries.count(std::type_index(typeid(T))) > 0; }

    // The global action dispatcher: runs the action and completes when its work has ended,
    // passing on its error. The action is kept in the dispatch until then.
    template <GlobalAction A> QCoro::Task<void> dispatch(A action) { co_await action.run(*this); }

private:
    void insert(std::type_index key, std::shared_ptr<void> entry);

    std::unordered_map<std::type_index, std::shared_ptr<void>> m_entries;
    std::vector<std::type_index> m_order;
};

} // namespace tembrix
