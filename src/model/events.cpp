#include "model/event_emit.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <thread>
#include <utility>

namespace tarn_package {
namespace {

/// An installed subscriber with the count of those who hold it: the subscriber state itself,
/// and every event being delivered to it.
struct SubscriberNode {
    EventSubscriber subscriber;
    std::atomic<std::size_t> holders{1};
};

// The whole subscriber state is one word: the address of the installed node (0 for none) and,
// in its lowest bit, a short lock that a reader holds while it counts itself in and a setter
// while it swaps the node. One word cannot tear, so concurrent setters leave exactly the last
// subscriber installed, and an event with no subscriber costs the one load of the word.
std::atomic<std::uintptr_t> subscriber_state{0};
constexpr std::uintptr_t locked_bit = 1;
static_assert(alignof(SubscriberNode) > locked_bit);

/// Sets the lock bit and returns the word as it was, unlocked.
std::uintptr_t lock_state() noexcept {
    std::uintptr_t word = subscriber_state.load(std::memory_order_relaxed) & ~locked_bit;
    while (!subscriber_state.compare_exchange_weak(word, word | locked_bit, std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
        if ((word & locked_bit) != 0) {
            std::this_thread::yield();
        }
        word &= ~locked_bit;
    }
    return word;
}

SubscriberNode* node_of(std::uintptr_t word) noexcept {
    return reinterpret_cast<SubscriberNode*>(word);
}

/// The installed node, counted as held by the caller, or none.
SubscriberNode* hold_subscriber() noexcept {
    const std::uintptr_t word = lock_state();
    SubscriberNode* node = node_of(word);
    if (node != nullptr) {
        node->holders.fetch_add(1, std::memory_order_relaxed);
    }
    subscriber_state.store(word, std::memory_order_release);
    return node;
}

/// Drops one hold; the last one deletes the node.
void release_subscriber(SubscriberNode* node) noexcept {
    if (node->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete node;
    }
}

} // namespace

EventSubscriber set_event_subscriber(EventSubscriber subscriber) {
    SubscriberNode* next = subscriber ? new SubscriberNode{std::move(subscriber)} : nullptr;
    SubscriberNode* previous = node_of(lock_state());
    subscriber_state.store(reinterpret_cast<std::uintptr_t>(next), std::memory_order_release);
    if (previous == nullptr) {
        return {};
    }
    struct Release {
        SubscriberNode* node;
        ~Release() { release_subscriber(node); }
    } release{previous};
    // Out of the state, the node gains no holder: when this is the last one it is moved out,
    // otherwise an event is still being delivered to it and it is copied.
    if (previous->holders.load(std::memory_order_acquire) == 1) {
        return std::move(previous->subscriber);
    }
    return previous->subscriber;
}

std::string_view to_string(EventLevel level) noexcept {
    switch (level) {
    case EventLevel::Trace:
        return "TRACE";
    case EventLevel::Debug:
        return "DEBUG";
    case EventLevel::Info:
        return "INFO";
    case EventLevel::Warn:
        return "WARN";
    case EventLevel::Error:
        return "ERROR";
    }
    return "UNKNOWN";
}

std::ostream& operator<<(std::ostream& out, EventLevel level) {
    return out << to_string(level);
}

namespace detail {

bool events_enabled() noexcept {
    return (subscriber_state.load(std::memory_order_acquire) & ~locked_bit) != 0;
}

void emit(EventLevel level, std::string_view message, std::initializer_list<EventField> fields) {
    if (!events_enabled()) {
        return;
    }
    SubscriberNode* node = hold_subscriber();
    if (node == nullptr) {
        return;
    }
    const Event event{level, event_target, message,
                      std::span<const EventField>(fields.begin(), fields.size())};
    try {
        node->subscriber(event);
    } catch (...) {
        // The observer's fault is not the operation's.
    }
    release_subscriber(node);
}

} // namespace detail
} // namespace tarn_package
