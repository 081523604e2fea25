// Internal header, not for clients: the libelf handle and error text that the reader and the
// writer share.
#pragma once

#include <memory>
#include <string>

#include <libelf.h>

namespace tarn_package::detail {

struct ElfCloser {
    void operator()(Elf* elf) const noexcept { elf_end(elf); }
};

/// An open libelf descriptor, ended when the handle goes.
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

/// Tells libelf which version of the format the caller works in, as it demands before any other
/// call; once per process, however many threads ask. False when libelf cannot work in it.
[[nodiscard]] inline bool libelf_ready() noexcept {
    static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
    return ready;
}

/// libelf's text for its last error on this thread (its error state is per thread).
[[nodiscard]] inline std::string libelf_error() {
    const char* text = elf_errmsg(-1);
    return text != nullptr ? std::string(text) : std::string("unknown libelf error");
}

} // namespace tarn_package::detail
