/*
 * Tests a pool of ints through its handles: a resource turns idle when its last handle goes, is
 * freed by its own deleter once the pool is gone, and a factory that throws leaves nothing idle.
 */
#include "kyr_api-3/resource_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using Pool = KYR::Utils::ResourcePool<int>;

struct Counting {
    int made = 0;
    Pool::Resource operator()() { return Pool::Resource(new int(++made)); }
};

TEST(ResourcePoolTest, ReturnedResourcesComeBackFirstInFirstOut) {
    auto counting = std::make_shared<Counting>();
    Pool pool([counting] { return (*counting)(); });
    auto a = pool.acquire();
    auto b = pool.acquire();
    EXPECT_NE(a.get(), b.get());  // two at once: two resources
    EXPECT_EQ(counting->made, 2);
    int* ra = a.get();
    int* rb = b.get();
    auto copy = a;
    a.reset();
    EXPECT_EQ(pool.idleCount(), 0u);  // a copy still holds it
    // The last handle to ra goes before b, so the queue holds ra, then rb.
    copy.reset();
    b.reset();
    EXPECT_EQ(pool.idleCount(), 2u);
    EXPECT_EQ(pool.acquire().get(), ra);
    auto again = pool.acquire();  // ra went back to the end of the queue, rb is next
    EXPECT_EQ(again.get(), rb);
    EXPECT_EQ(counting->made, 2);
}

TEST(ResourcePoolTest, HandleOutlivingItsPoolReleasesTheResource) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    // Declared outside the block so that it outlives the pool.
    Pool::Resource handle;
    {
        Pool pool([alive]() mutable {
            auto keep = alive;
            return Pool::Resource(new int(1), [keep](int* p) { delete p; });
        });
        // From here only the factory's capture and the deleters made from it keep the int alive.
        alive.reset();
        handle = pool.acquire();
    }
    EXPECT_FALSE(watch.expired());  // the resource still holds its capture
    handle.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(ResourcePoolTest, FailingFactoryLeavesThePoolUnchanged) {
    bool fail = true;
    // Captured by reference, so clearing the flag later reaches the factory the pool already
    // holds.
    Pool pool([&fail] {
        if (fail) throw std::runtime_error("no connection");
        return Pool::Resource(new int(7));
    });
    EXPECT_THROW(pool.acquire(), std::runtime_error);
    EXPECT_EQ(pool.idleCount(), 0u);
    fail = false;
    EXPECT_EQ(*pool.acquire(), 7);
    // Braces, because parentheses would declare a function here.
    Pool empty{Pool::Factory()};
    EXPECT_THROW(empty.acquire(), std::bad_function_call);
}

}  // namespace
