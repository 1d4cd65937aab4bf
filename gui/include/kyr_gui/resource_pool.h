#pragma once
// A pool of reusable resources (server connections): idle ones are handed out first in, first
// out; a new one is made by the factory when none is idle. A handle returns its resource when its
// last copy is released, unless the pool has ended by then. No upper bound.

#include <boost/shared_ptr.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace KYR::Utils {

template <typename T>
class ResourcePool {
public:
    using Handle = boost::shared_ptr<T>;
    using Factory = std::function<Handle()>;

    explicit ResourcePool(Factory factory) : m_impl(std::make_shared<Impl>()) {
        m_impl->factory = std::move(factory);
    }
    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

    /// An idle resource, or a new one from the factory (whose failure reaches the caller).
    Handle acquire() {
        Handle resource;
        {
            std::lock_guard lock(m_impl->mutex);
            if (!m_impl->idle.empty()) {
                resource = m_impl->idle.front();
                m_impl->idle.pop_front();
            }
        }
        if (!resource) {
            if (!m_impl->factory) throw std::bad_function_call();
            resource = m_impl->factory();
        }
        T* raw = resource.get();
        return Handle(raw, Deleter{resource, m_impl});
    }

    /// Resources waiting to be handed out again.
    std::size_t idleCount() const {
        std::lock_guard lock(m_impl->mutex);
        return m_impl->idle.size();
    }

private:
    struct Impl {
        std::deque<Handle> idle;
        Factory factory;
        mutable std::mutex mutex;
    };
    struct Deleter {
        Handle resource;
        std::weak_ptr<Impl> pool;
        void operator()(T*) {
            if (auto impl = pool.lock()) {
                std::lock_guard lock(impl->mutex);
                impl->idle.push_back(std::move(resource));
            }
            resource.reset();
        }
    };
    std::shared_ptr<Impl> m_impl;
};

}  // namespace KYR::Utils
