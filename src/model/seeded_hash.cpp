/*
 * Supplies a process-wide random hash key and a keyed 64-bit hash of byte strings. hash_key draws
 * the key on first use and returns that same key for the rest of the process, so hashes made with
 * it agree only within one run. keyed_hash is a SipHash construction with one round per 8-byte
 * block and three final rounds. It reads the input little-endian, so one key gives one result on
 * any host.
 */
#include "model/seeded_hash.hpp"

#include <bit>
#include <chrono>
#include <cstring>

#include <sys/auxv.h>
#include <sys/random.h>

namespace tarn_package::detail {
namespace {

// Random bytes from the kernel; where the call is refused, the 16 random bytes that the kernel
// hands every process at its start, mixed with the clock.
HashKey draw_key() noexcept {
    HashKey key{};
    // GRND_NONBLOCK makes the call fail instead of waiting when the kernel's pool is not ready; a
    // short or failed read falls through to the fallback.
    if (getrandom(&key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key)) {
        return key;
    }
    if (const auto at_random = getauxval(AT_RANDOM); at_random != 0) {
        std::memcpy(&key, reinterpret_cast<const void*>(at_random), sizeof key);
    }
    // The clock is mixed in on every fallback path, including when the auxiliary vector offers no
    // random bytes.
    key.k1 ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return key;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    // Each block enters v3 before the round and v0 after it.
    void absorb(std::uint64_t block) noexcept {
        v3 ^= block;
        round();
        v0 ^= block;
    }
};

// Packs up to 7 bytes with the first byte lowest, whatever the host's byte order.
std::uint64_t little_endian_block(const unsigned char* bytes, std::size_t count) noexcept {
    std::uint64_t block = 0;
    for (std::size_t i = 0; i < count; ++i) {
        block |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return block;
}

} // namespace

const HashKey& hash_key() noexcept {
    // A function-local static is initialized once, on the first call, even when callers race.
    static const HashKey key = draw_key();
    return key;
}

std::uint64_t keyed_hash(const HashKey& key, std::string_view bytes) noexcept {
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
               key.k1 ^ 0x7465646279746573ULL};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t block = 0;
        std::memcpy(&block, data + i, sizeof block);
        if constexpr (std::endian::native == std::endian::big) {
            block = std::byteswap(block);
        }
        s.absorb(block);
    }
    // The last block holds the 0 to 7 remaining bytes in its low bytes and the length's low 8 bits
    // in its top byte. For 11 bytes, one full block is absorbed, then bytes 8 to 10 with 11 in the
    // top byte.
    s.absorb(little_endian_block(data + whole, bytes.size() - whole) | std::uint64_t{bytes.size()} << 56);
    // Marks finalization before the three final rounds, and the result folds all four state words
    // together.
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace tarn_package::detail
