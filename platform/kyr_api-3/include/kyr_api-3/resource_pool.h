#pragma once
// A thread-safe pool of reusable resources. A factory makes resources on demand; `acquire` hands
// one out as a shared handle, and releasing the last copy of the handle puts the resource back at
// the end of the idle queue. Idle resources are handed out oldest-returned first. Handles do not
// keep the pool alive: a handle released after its pool ended simply releases its resource.

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace KYR::Utils {

template <typename T>
class ResourcePool {
public:
    using Resource = boost::shared_ptr<T>;
    using Factory = std::function<Resource()>;

    explicit ResourcePool(Factory factory) : m_impl(boost::make_shared<Impl>()) {
        m_impl->self = m_impl;
        m_impl->factory = std::move(factory);
    }

    /// An idle resource, or a new one from the factory (called outside the lock; its failures,
    /// `std::bad_function_call` for an empty factory included, reach the caller).
    Resource acquire() {
        Resource resource;
        {
            std::lock_guard lock(m_impl->mutex);
            if (!m_impl->idle.empty()) {
                resource = std::move(m_impl->idle.front());
                m_impl->idle.pop_front();
            }
        }
        if (!resource) resource = m_impl->factory();
        T* raw = resource.get();
        return Resource(raw, Deleter{std::move(resource), m_impl->self});
    }

    /// The number of idle resources.
    std::size_t idleCount() const {
        std::lock_guard lock(m_impl->mutex);
        return m_impl->idle.size();
    }

private:
    struct Impl {
        boost::weak_ptr<Impl> self;
        std::deque<Resource> idle;
        Factory factory;
        mutable std::mutex mutex;
    };

    struct Deleter {
        Resource resource;
        boost::weak_ptr<Impl> pool;
        void operator()(T*) {
            Resource back = std::move(resource);
            if (auto impl = pool.lock()) {
                std::lock_guard lock(impl->mutex);
                impl->idle.push_back(std::move(back));
            }
        }
    };

    boost::shared_ptr<Impl> m_impl;
};

}  // namespace KYR::Utils
