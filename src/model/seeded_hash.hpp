// Internal header, not for clients: the hash of the library's hash sets and maps. Its keys come
// from packages, which may be hostile: a fixed hash lets a package choose keys that all land in
// one bucket (page indices that are multiples of the bucket count, say), turning each lookup into
// a walk of every key before it. The hash is keyed with a secret drawn once per process, so that
// which keys collide cannot be known in advance; the expected cost of a lookup is then the same
// whatever the keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarn_package::detail {

/// The per-process secret, drawn on first use.
struct HashKey {
    std::uint64_t k0;
    std::uint64_t k1;
};
[[nodiscard]] const HashKey& hash_key() noexcept;

/// SipHash-1-3 of `bytes` under `key`: a keyed hash that an attacker who does not know the key
/// cannot make collide at will.
[[nodiscard]] std::uint64_t keyed_hash(const HashKey& key, std::string_view bytes) noexcept;

/// A number mixed with the key: every bit of the result depends on every bit of the number and
/// of the key, so that no arithmetic pattern of the numbers survives in the buckets.
[[nodiscard]] inline std::uint64_t keyed_hash(const HashKey& key, std::uint64_t number) noexcept {
    std::uint64_t x = (number ^ key.k0) * 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x = (x ^ key.k1) * 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 29;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 32);
}

/// The hash of every hash set and map keyed by a number or a name.
struct SeededHash {
    using is_transparent = void;

    SeededHash() noexcept : key_(&hash_key()) {}

    [[nodiscard]] std::size_t operator()(std::uint64_t number) const noexcept {
        return static_cast<std::size_t>(keyed_hash(*key_, number));
    }
    [[nodiscard]] std::size_t operator()(std::string_view name) const noexcept {
        return static_cast<std::size_t>(keyed_hash(*key_, name));
    }

  private:
    const HashKey* key_;
};

} // namespace tarn_package::detail
