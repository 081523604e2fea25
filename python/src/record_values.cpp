/*
 * Deep-copies, compares and pickles records by walking the Python objects' slots directly, while
 * the C++ record descriptions decide at compile time how each field is handled. Each public entry
 * maps the object's runtime class to its described record type through visit_record_type, then
 * recurses: records field by field through the class's slot table, item lists item by item, and
 * texts, numbers, enumerants and byte strings as leaves. Conversion errors build a path such as
 * ".tiles[2].name" one prefix per level on their way out, and are raised with the class name at
 * the top. Pickling runs encode twice, once to count bytes and once to write them, and unpickling
 * reads through Reader, which checks every count, length and index before using it.
 */
#include "record_values.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "python_io.hpp"
#include "record_classes.hpp"

namespace tarn_package::python {
namespace {

// The lists walked item by item. A byte vector would also match is_list_v, so it is excluded here
// and handled as a single byte string leaf.
template <class T>
inline constexpr bool is_item_list = is_list_v<T> && !std::is_same_v<T, std::vector<std::uint8_t>>;

// Calls `visit.template operator()<Record>()` for the registered record whose class `type` is
// (or derives from); false when it is no record class.
template <class Visit>
bool visit_record_type(PyTypeObject* type, Visit&& visit) {
    // Set by the first match, so a class deriving from more than one registered record visits only
    // the one that comes first in DescribedRecords.
    bool found = false;
    // The default-constructed DescribedRecords tuple is unpacked only for its element types, and a
    // fold over an immediately called lambda tries each type in order.
    std::apply(
        [&](const auto&... each) {
            (
                [&] {
                    using Record = std::remove_cvref_t<decltype(each)>;
                    if (!found && PyType_IsSubtype(type, record_class<Record>().type) != 0) {
                        found = true;
                        visit.template operator()<Record>();
                    }
                }(),
                ...);
        },
        DescribedRecords{});
    return found;
}

[[noreturn]] void not_a_record(PyObject* object) {
    throw py::type_error(std::string("expected a record of tarn_package, got '") + Py_TYPE(object)->tp_name +
                         "'");
}

// The walks below read slots by offset, so they first make sure that what they walk is what the
// field holds: an item put into a list with `list.append(the_list, item)` passed no check.
template <DescribedRecord Record>
void check_is(PyObject* value) {
    check_record_type(value, record_class<Record>().type);
}

// Only real lists pass, not tuples or other sequences, because the walks then use the unchecked
// PyList_GET_SIZE and PyList_GET_ITEM macros.
void check_is_list(PyObject* value) {
    if (!PyList_Check(value)) {
        throw ConversionError{PyExc_TypeError, "expected a list, " + got(value), ""};
    }
}

// ---- Copies ------------------------------------------------------------------------------

template <class T>
py::object copy_value(PyObject* value, const FieldSlot& field);

// The copy is made with the record's exact runtime type, so a subclass instance copies into the
// same subclass. `i` indexes cls.fields in step with for_each_field, so both must list the fields
// in the same order.
template <DescribedRecord Record>
py::object copy_fields(PyObject* record) {
    check_is<Record>(record);
    const RecordClass& cls = record_class<Record>();
    py::object copy = new_instance(Py_TYPE(record));
    std::size_t i = 0;
    for_each_field<Record>([&](const auto& field) {
        using T = typename std::remove_cvref_t<decltype(field)>::value_type;
        const FieldSlot& slot = cls.fields[i++];
        try {
            // release hands the new reference over to the slot of the copy, which then owns it.
            slot_at(copy.ptr(), slot.offset) =
                copy_value<T>(slot_value(record, slot.offset), slot).release().ptr();
        } catch (ConversionError& error) {
            // Paths grow from the innermost value outward. A failure in item 2 of the list field
            // tiles arrives here as "[2]" plus the deeper path and leaves as ".tiles[2]" plus that
            // path.
            error.path = "." + std::string(field.name) + error.path;
            throw;
        }
    });
    return copy;
}

template <class T>
py::object copy_value(PyObject* value, const FieldSlot& field) {
    if constexpr (DescribedRecord<T>) {
        return copy_fields<T>(value);
    } else if constexpr (is_item_list<T>) {
        check_is_list(value);
        const Py_ssize_t size = PyList_GET_SIZE(value);
        // field.list_type gives the list class the field holds. The same slot is passed to every
        // item because it describes the list as a whole.
        py::object copy = new_list(field.list_type, static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            try {
                PyList_SET_ITEM(
                    copy.ptr(), i,
                    copy_value<typename T::value_type>(PyList_GET_ITEM(value, i), field).release().ptr());
            } catch (ConversionError& error) {
                error.path = "[" + std::to_string(i) + "]" + error.path;
                throw;
            }
        }
        return copy;
    } else {
        // Texts, numbers, enumerants and byte strings come back as the same object with a new
        // reference, so the copy shares them.
        return py::reinterpret_borrow<py::object>(value);
    }
}

// ---- Equality ----------------------------------------------------------------------------

std::span<const std::uint8_t> byte_view(PyObject* value, std::optional<InputBuffer>& holder) {
    // The InputBuffer lives in the caller's optional, so the returned span stays valid as long as
    // that optional does.
    holder.emplace(value);
    return holder->bytes();
}

template <class T>
bool values_equal(PyObject* a, PyObject* b) {
    // The same object is equal to itself without any type check below.
    if (a == b) {
        return true;
    }
    if constexpr (DescribedRecord<T>) {
        check_is<T>(a);
        check_is<T>(b);
        const RecordClass& cls = record_class<T>();
        bool equal = true;
        std::size_t i = 0;
        for_each_field<T>([&](const auto& field) {
            using F = typename std::remove_cvref_t<decltype(field)>::value_type;
            const Py_ssize_t offset = cls.fields[i++].offset;
            // Once a field differs, && skips the recursive comparison for the rest, though the
            // loop still visits every field.
            equal = equal && values_equal<F>(slot_value(a, offset), slot_value(b, offset));
        });
        return equal;
    } else if constexpr (is_item_list<T>) {
        check_is_list(a);
        check_is_list(b);
        const Py_ssize_t size = PyList_GET_SIZE(a);
        if (size != PyList_GET_SIZE(b)) {
            return false;
        }
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (!values_equal<typename T::value_type>(PyList_GET_ITEM(a, i), PyList_GET_ITEM(b, i))) {
                return false;
            }
        }
        return true;
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        // Either side may still be segment data that was never copied into bytes.
        std::optional<InputBuffer> hold_a;
        std::optional<InputBuffer> hold_b;
        const auto bytes_a = byte_view(a, hold_a);
        const auto bytes_b = byte_view(b, hold_b);
        return bytes_a.size() == bytes_b.size() &&
               std::memcmp(bytes_a.data(), bytes_b.data(), bytes_a.size()) == 0;
    } else {
        // Python equality for the remaining leaves. A result of -1 means the comparison raised,
        // and that exception is rethrown as it is.
        const int equal = PyObject_RichCompareBool(a, b, Py_EQ);
        if (equal < 0) {
            throw py::error_already_set();
        }
        return equal != 0;
    }
}

// ---- The compact form of pickles ---------------------------------------------------------

constexpr std::uint8_t pickle_form = 1;

// Byte strings longer than this travel beside the form, as `bytes` objects of their own that
// the pickle holds once and that unpickling stores as they are: a segment's data is copied into
// the pickle and out of it, and not once more into and out of the form.
constexpr std::size_t pickled_inline_limit = eager_bytes_limit;

// Counts the bytes of the form (out == nullptr), then writes them and collects the byte strings
// that travel beside it into `beside`.
class Writer {
  public:
    // A null `out` makes put only count. A null `beside` makes put_beside only count indices, so
    // the counting pass and the writing pass produce the same sizes and the same indices.
    Writer(char* out, PyObject* beside) : out_(out), beside_(beside) {}

    /// The index of `data` among the byte strings beside the form.
    std::uint64_t put_beside(PyObject* data) {
        if (beside_ != nullptr) {
            auto bytes = py::reinterpret_steal<py::object>(
                PyBytes_CheckExact(data) ? Py_NewRef(data) : PyBytes_FromObject(data));
            if (!bytes || PyList_Append(beside_, bytes.ptr()) != 0) {
                throw py::error_already_set();
            }
        }
        return beside_count_++;
    }

    void put(const void* data, std::size_t size) {
        if (out_ != nullptr) {
            // There is no bounds check. `out` must have been sized by a counting pass over the
            // same value.
            std::memcpy(out_ + size_, data, size);
        }
        size_ += size;
    }
    template <class Unsigned>
    void number(Unsigned value) {
        unsigned char bytes[sizeof(Unsigned)];
        for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
            // Little-endian, with byte i holding bits 8i to 8i+7. For example, uint32 0x0A0B0C0D
            // is written as 0D 0C 0B 0A.
            bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        }
        put(bytes, sizeof bytes);
    }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

  private:
    char* out_;
    PyObject* beside_;
    std::size_t size_ = 0;
    std::uint64_t beside_count_ = 0;
};

template <class T>
void encode(PyObject* value, Writer& out) {
    if constexpr (DescribedRecord<T>) {
        check_is<T>(value);
        const RecordClass& cls = record_class<T>();
        std::size_t i = 0;
        for_each_field<T>([&](const auto& field) {
            using F = typename std::remove_cvref_t<decltype(field)>::value_type;
            try {
                encode<F>(slot_value(value, cls.fields[i++].offset), out);
            } catch (ConversionError& error) {
                error.path = "." + std::string(field.name) + error.path;
                throw;
            }
        });
    } else if constexpr (is_item_list<T>) {
        check_is_list(value);
        const Py_ssize_t size = PyList_GET_SIZE(value);
        // The item count comes first, as 8 bytes, so an empty list is eight zero bytes.
        out.number(static_cast<std::uint64_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            try {
                encode<typename T::value_type>(PyList_GET_ITEM(value, i), out);
            } catch (ConversionError& error) {
                error.path = "[" + std::to_string(i) + "]" + error.path;
                throw;
            }
        }
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        const InputBuffer bytes(value);
        const std::size_t size = bytes.bytes().size();
        // Tag 1 is followed by the 8-byte index into the beside list. Tag 0 is followed by the
        // 8-byte length and the bytes inline. A string of exactly pickled_inline_limit bytes stays
        // inline.
        if (size > pickled_inline_limit) {
            out.number(std::uint8_t{1});
            out.number(out.put_beside(value));
        } else {
            out.number(std::uint8_t{0});
            out.number(static_cast<std::uint64_t>(size));
            out.put(bytes.bytes().data(), size);
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
        py::object encoded;
        if (utf8 == nullptr) {
            // A text that came from bytes that were not UTF-8 carries them as escaped surrogates.
            PyErr_Clear();
            encoded = py::reinterpret_steal<py::object>(
                PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape"));
            if (!encoded) {
                throw py::error_already_set();
            }
            utf8 = PyBytes_AS_STRING(encoded.ptr());
            size = PyBytes_GET_SIZE(encoded.ptr());
        }
        out.number(static_cast<std::uint64_t>(size));
        out.put(utf8, static_cast<std::size_t>(size));
    } else if constexpr (DescribedEnum<T>) {
        // Enumerants travel as 32-bit numbers whatever their underlying type, and decode accepts
        // only values up to 65535.
        T number{};
        from_python(value, number);
        out.number(static_cast<std::uint32_t>(number));
    } else {
        // Other numbers are written at their own width, so the field's C++ type fixes how many
        // bytes they take.
        T number{};
        from_python(value, number);
        out.number(number);
    }
}

class Reader {
  public:
    // Keeps only a reference to `beside`, so that tuple must outlive the reader.
    Reader(std::span<const std::uint8_t> bytes, const py::tuple& beside) : bytes_(bytes), beside_(beside) {}

    /// The byte string at `index` beside the form, stored as it is.
    py::object beside(std::uint64_t index) const {
        // Only exact bytes objects are accepted, so a byte-string field decoded from beside the
        // form always receives a plain bytes object.
        if (index >= beside_.size() || !PyBytes_CheckExact(beside_[index].ptr())) {
            fail("a byte string beside the record is missing");
        }
        return beside_[index];
    }

    std::span<const std::uint8_t> take(std::uint64_t size) {
        // Comparing the 64-bit size before casting it keeps a huge claimed length from being
        // truncated into a small size_t.
        if (size > bytes_.size()) {
            fail("it ends early");
        }
        const auto taken = bytes_.first(static_cast<std::size_t>(size));
        bytes_ = bytes_.subspan(static_cast<std::size_t>(size));
        return taken;
    }
    template <class Unsigned>
    Unsigned number() {
        const auto bytes = take(sizeof(Unsigned));
        Unsigned value = 0;
        for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
            // The inverse of Writer::number: byte i supplies bits 8i to 8i+7.
            value = static_cast<Unsigned>(value | (static_cast<std::uint64_t>(bytes[i]) << (8 * i)));
        }
        return value;
    }
    // A count of items that each take at least `smallest` bytes: more than the bytes left can
    // hold is a lie, refused before anything is allocated for it.
    std::size_t count(std::size_t smallest) {
        const auto claimed = number<std::uint64_t>();
        // Dividing instead of multiplying cannot overflow. With 20 bytes left and items of at
        // least 8 bytes, any claim above 2 fails.
        if (claimed > bytes_.size() / smallest) {
            fail("a list claims more items than it holds");
        }
        return static_cast<std::size_t>(claimed);
    }
    [[nodiscard]] bool done() const noexcept { return bytes_.empty(); }

    [[noreturn]] static void fail(const std::string& why) {
        throw py::value_error("not a pickled tarn_package record: " + why);
    }

  private:
    std::span<const std::uint8_t> bytes_;
    const py::tuple& beside_;
};

// The fewest bytes a value of T takes in the form.
template <class T>
constexpr std::size_t smallest_size() {
    // 64-bit numbers, lists (their count) and texts (their length) each start with 8 bytes before
    // any content.
    if constexpr (std::is_same_v<T, std::uint64_t> || is_list_v<T> || std::is_same_v<T, std::string>) {
        return 8;
    } else {
        return 4; // a 32-bit number, an enumerant, or a record (every record has such a field)
    }
}

template <class T>
py::object decode(Reader& in, const FieldSlot& field) {
    if constexpr (DescribedRecord<T>) {
        const RecordClass& cls = record_class<T>();
        // The record is created by new_instance and each slot is then given a value decoded and
        // checked here, in the order encode wrote the fields.
        py::object record = new_instance(cls.type);
        std::size_t i = 0;
        for_each_field<T>([&](const auto& each) {
            using F = typename std::remove_cvref_t<decltype(each)>::value_type;
            const FieldSlot& slot = cls.fields[i++];
            slot_at(record.ptr(), slot.offset) = decode<F>(in, slot).release().ptr();
        });
        return record;
    } else if constexpr (is_item_list<T>) {
        // The count is checked against the remaining bytes before new_list allocates room for it.
        const std::size_t size = in.count(smallest_size<typename T::value_type>());
        py::object list = new_list(field.list_type, size);
        for (std::size_t i = 0; i < size; ++i) {
            PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                            decode<typename T::value_type>(in, field).release().ptr());
        }
        return list;
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        // A nonzero tag means the string is beside the form, and the 8-byte value that follows is
        // its index there.
        if (in.number<std::uint8_t>() != 0) {
            return in.beside(in.number<std::uint64_t>());
        }
        const auto bytes = in.take(in.number<std::uint64_t>());
        return to_bytes(bytes);
    } else if constexpr (std::is_same_v<T, std::string>) {
        const auto bytes = in.take(in.number<std::uint64_t>());
        return to_python(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else if constexpr (DescribedEnum<T>) {
        const auto number = in.number<std::uint32_t>();
        // Numbers above 65535 are refused without a lookup, since enumerant_numbered takes a
        // 16-bit number. An unknown number in range gives nullopt and fails in the same way.
        const auto value = number <= std::numeric_limits<std::uint16_t>::max()
                               ? enumerant_numbered<T>(static_cast<std::uint16_t>(number))
                               : std::nullopt;
        if (!value) {
            Reader::fail(std::to_string(number) + " is not a " + std::string(EnumerantTable<T>::name));
        }
        return to_python(*value);
    } else {
        return to_python(in.number<T>());
    }
}

} // namespace

// Holds a CollectorPause for the whole copy. An object that is not of a registered record class
// raises TypeError naming its class.
py::object copy_record(py::handle record) {
    const CollectorPause pause;
    py::object copy;
    try {
        if (!visit_record_type(Py_TYPE(record.ptr()),
                               [&]<class Record>() { copy = copy_fields<Record>(record.ptr()); })) {
            not_a_record(record.ptr());
        }
    } catch (const ConversionError& error) {
        raise_conversion_error(error, Py_TYPE(record.ptr())->tp_name);
    }
    return copy;
}

bool records_equal(py::handle a, py::handle b) {
    // Different exact classes are unequal without looking at any field, even a subclass and its
    // base.
    if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr())) {
        return false;
    }
    bool equal = false;
    try {
        if (!visit_record_type(Py_TYPE(a.ptr()),
                               [&]<class Record>() { equal = values_equal<Record>(a.ptr(), b.ptr()); })) {
            not_a_record(a.ptr());
        }
    } catch (const ConversionError& error) {
        raise_conversion_error(error, Py_TYPE(a.ptr())->tp_name);
    }
    return equal;
}

// Encodes the record twice. The counting pass sizes the bytes object exactly, plus one byte for
// the leading form number, and the second pass writes into it in place. Both passes must see the
// same values for their sizes to agree.
py::tuple pickle_record(py::handle record) {
    py::tuple result;
    const auto write = [&]<class Record>() {
        Writer counter(nullptr, nullptr);
        encode<Record>(record.ptr(), counter);
        auto form = py::reinterpret_steal<py::bytes>(
            PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(counter.size() + 1)));
        if (!form) {
            throw py::error_already_set();
        }
        char* out = PyBytes_AS_STRING(form.ptr());
        out[0] = static_cast<char>(pickle_form);
        py::list beside;
        Writer writer(out + 1, beside.ptr());
        encode<Record>(record.ptr(), writer);
        // The result is the form and the collected long byte strings, as (bytes, tuple).
        result = py::make_tuple(std::move(form), py::tuple(beside));
    };
    try {
        if (!visit_record_type(Py_TYPE(record.ptr()), write)) {
            not_a_record(record.ptr());
        }
    } catch (const ConversionError& error) {
        raise_conversion_error(error, Py_TYPE(record.ptr())->tp_name);
    }
    return result;
}

py::object unpickle_record(py::handle cls, py::handle data, py::handle beside_data) {
    const InputBuffer input(data);
    const auto bytes = input.bytes();
    // An empty buffer, or one starting with any other form number, is refused before anything is
    // read.
    if (bytes.empty() || bytes[0] != pickle_form) {
        Reader::fail("unknown form");
    }
    if (!PyTuple_Check(beside_data.ptr())) {
        Reader::fail("no tuple of byte strings beside the record");
    }
    const auto beside = py::reinterpret_borrow<py::tuple>(beside_data);
    Reader in(bytes.subspan(1), beside);
    const CollectorPause pause;
    py::object record;
    const auto read = [&]<class Record>() {
        // The class matched by subtype must also be the registered class itself, so a subclass is
        // refused rather than decoded as its base.
        if (cls.ptr() != reinterpret_cast<PyObject*>(record_class<Record>().type)) {
            Reader::fail("not a record class");
        }
        // A default FieldSlot is enough at the top, because the record branch takes each field's
        // slot from its class.
        record = decode<Record>(in, FieldSlot{});
    };
    if (!PyType_Check(cls.ptr()) || !visit_record_type(reinterpret_cast<PyTypeObject*>(cls.ptr()), read)) {
        Reader::fail("not a record class");
    }
    // Input that continues past one whole record is refused instead of being ignored.
    if (!in.done()) {
        Reader::fail("bytes follow the record");
    }
    return record;
}

} // namespace tarn_package::python
