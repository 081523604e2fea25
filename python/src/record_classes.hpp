// Internal header of the Python module: the Python classes of the records and enumerations, and
// the conversions between them and the C++ records, all driven by the field tables.
//
// A record's Python class keeps each field in a private slot ("_" + name) behind a field
// descriptor of the field's name, which checks every value set as the C++ field would take it
// and stores it in its one form: an exact int for numbers, the enumeration's member, a checked
// list of the field's own list class, `bytes` (or a `SegmentBytes` not yet copied out). The
// conversions below read and write the slots directly, so a valid record never needs checking
// again and a result of the library becomes Python objects without going through the checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include <tarn_package/fields.hpp>

namespace tarn_package::python {

namespace py = pybind11;

/// The initialised bytes of a segment that came from C++, owned until Python asks for `bytes`.
struct SegmentBytes {
    std::vector<std::uint8_t> bytes;
};

/// The Python type of `SegmentBytes`, set once the extension has bound it.
[[nodiscard]] PyTypeObject*& segment_bytes_type();

/// Byte strings at most this long become `bytes` at once: copying them costs less than a holder.
inline constexpr std::size_t eager_bytes_limit = 4096;

/// A value that cannot become a field of a C++ record. `type` is the Python exception to raise
/// (TypeError, ValueError or OverflowError); `path` names the field, built while unwinding.
struct ConversionError {
    PyObject* type;
    std::string message;
    std::string path;
};

namespace detail {

template <class T, class Tuple>
struct IndexIn;

template <class T, class... Ts>
struct IndexIn<T, std::tuple<Ts...>> {
    static constexpr std::size_t value = [] {
        constexpr bool matches[] = {std::is_same_v<T, Ts>...};
        std::size_t i = 0;
        while (!matches[i]) {
            ++i;
        }
        return i;
    }();
};

} // namespace detail

inline constexpr std::size_t record_count = std::tuple_size_v<DescribedRecords>;

template <DescribedRecord Record>
inline constexpr std::size_t record_index = detail::IndexIn<Record, DescribedRecords>::value;

/// One field of a registered class: where its slot lies in an instance and, for a list field,
/// the field's list class.
struct FieldSlot {
    Py_ssize_t offset = 0;
    PyTypeObject* list_type = nullptr;
};

/// The Python class of one record and its fields' slots, in field order.
struct RecordClass {
    PyTypeObject* type = nullptr;
    std::vector<FieldSlot> fields;
};

/// The registered class of the record at `index` of `DescribedRecords`. Registration happens
/// once, when the package imports the extension, and is never undone: the objects stay
/// referenced for the life of the process.
[[nodiscard]] RecordClass& record_class(std::size_t index);

template <DescribedRecord Record>
[[nodiscard]] RecordClass& record_class() {
    return record_class(record_index<Record>);
}

/// The slot of `object` at `offset` (null while unset).
[[nodiscard]] inline PyObject*& slot_at(PyObject* object, Py_ssize_t offset) noexcept {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + offset);
}

/// The members of a registered enumeration, by number.
[[nodiscard]] std::vector<PyObject*>& enum_members(std::string_view enum_name);

/// True for the class of a registered enumeration.
[[nodiscard]] bool is_registered_enum(PyTypeObject* type);

/// Registers the classes (a dict from record name to class, each with a private slot per field
/// and a list class `_<field>_list` per list field) and enumerations (from enumeration name to
/// `enum.IntEnum` class) that the package built from `describe_records()`, and installs the
/// field descriptors.
void register_classes(const py::dict& records, const py::dict& enums);

/// The field tables as Python data: {record name: (doc, [(field, type, default), ...])} in
/// declaration order, and {enumeration name: (doc, [(enumerant, number), ...])}. Types read
/// "u32", "u64", "str", "bytes", "enum:<Name>", "record:<Name>" and "list:<type>"; the default
/// is the field's value in a default-constructed record, or None for records and lists (which
/// default to empty).
[[nodiscard]] py::tuple describe_records();

// ---- C++ to Python: each takes the value by rvalue, since results are moved out. -----------

/// Held while a result becomes Python objects: the cyclic garbage collector would otherwise
/// scan the growing, acyclic tree again and again, which doubles the cost of a large one.
class CollectorPause {
  public:
    CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~CollectorPause() {
        if (was_enabled_) {
            PyGC_Enable();
        }
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

  private:
    bool was_enabled_;
};

/// A result of the library as Python objects.
template <class T>
[[nodiscard]] py::object result_to_python(T&& value);

[[nodiscard]] py::object to_python(std::uint32_t value);
[[nodiscard]] py::object to_python(std::uint64_t value);
[[nodiscard]] py::object to_python(std::string&& text);
[[nodiscard]] py::object to_python(std::vector<std::uint8_t>&& bytes);

template <DescribedEnum Enum>
[[nodiscard]] py::object to_python(Enum value) {
    const auto& members = enum_members(EnumerantTable<Enum>::name);
    const auto number = static_cast<std::size_t>(value);
    if (number < members.size() && members[number] != nullptr) {
        return py::reinterpret_borrow<py::object>(members[number]);
    }
    return to_python(static_cast<std::uint32_t>(number));
}

/// A new, empty instance of a registered class or a list class, its slots unset.
[[nodiscard]] py::object new_instance(PyTypeObject* type);

/// A list of `list_type` holding `size` unset items, to be filled with `PyList_SET_ITEM`.
[[nodiscard]] py::object new_list(PyTypeObject* list_type, std::size_t size);

template <DescribedRecord Record>
[[nodiscard]] py::object to_python(Record&& record);

template <class T>
[[nodiscard]] py::object list_to_python(std::vector<T>&& list, PyTypeObject* list_type) {
    py::object result = new_list(list_type, list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
                        to_python(std::move(list[i])).release().ptr());
    }
    return result;
}

template <DescribedRecord Record>
py::object to_python(Record&& record) {
    const RecordClass& cls = record_class<Record>();
    py::object object = new_instance(cls.type);
    std::size_t i = 0;
    for_each_field(record, [&](std::string_view, auto& value) {
        using T = std::remove_cvref_t<decltype(value)>;
        const FieldSlot& field = cls.fields[i++];
        py::object converted;
        if constexpr (is_list_v<T> && !std::is_same_v<T, std::vector<std::uint8_t>>) {
            converted = list_to_python(std::move(value), field.list_type);
        } else {
            converted = to_python(std::move(value));
        }
        slot_at(object.ptr(), field.offset) = converted.release().ptr();
    });
    return object;
}

template <class T>
py::object result_to_python(T&& value) {
    const CollectorPause pause;
    return to_python(std::forward<T>(value));
}

// ---- Python to C++: each throws ConversionError for a value that does not fit. ---------------

/// The value of an int (or an object with `__index__`, but not a bool) of at most `max`: a
/// TypeError for another type and an OverflowError outside [0, max], both saying
/// "expected an unsigned <width_name> integer".
[[nodiscard]] std::uint64_t unsigned_number(PyObject* object, std::uint64_t max, std::string_view width_name);

void from_python(PyObject* object, std::uint32_t& out);
void from_python(PyObject* object, std::uint64_t& out);
void from_python(PyObject* object, std::string& out);
void from_python(PyObject* object, std::vector<std::uint8_t>& out);

/// The number of an enumerant given as an `IntEnum` member or an int.
[[nodiscard]] std::uint64_t enumerant_number(PyObject* object, std::string_view enum_name);

template <DescribedEnum Enum>
void from_python(PyObject* object, Enum& out) {
    const std::uint64_t number = enumerant_number(object, EnumerantTable<Enum>::name);
    const auto value = number <= 0xffff ? enumerant_numbered<Enum>(static_cast<std::uint16_t>(number))
                                        : std::optional<Enum>{};
    if (!value) {
        throw ConversionError{PyExc_ValueError,
                              std::to_string(number) + " is not a " + std::string(EnumerantTable<Enum>::name),
                              ""};
    }
    out = *value;
}

/// Fails unless `object` is an instance of the record's class.
void check_record_type(PyObject* object, PyTypeObject* type);

/// The value in a slot; fails for one never set (only possible in an instance made with
/// `object.__new__`).
[[nodiscard]] PyObject* slot_value(PyObject* object, Py_ssize_t offset);

template <class T>
void from_python(PyObject* object, std::vector<T>& out);

template <DescribedRecord Record>
void from_python(PyObject* object, Record& out) {
    const RecordClass& cls = record_class<Record>();
    check_record_type(object, cls.type);
    std::size_t i = 0;
    for_each_field(out, [&](std::string_view name, auto& value) {
        try {
            from_python(slot_value(object, cls.fields[i++].offset), value);
        } catch (ConversionError& error) {
            error.path = "." + std::string(name) + error.path;
            throw;
        }
    });
}

/// A tuple of the items of a list or tuple, which code run during the conversion cannot change;
/// anything else fails.
[[nodiscard]] py::tuple list_items(PyObject* object);

inline void from_python(PyObject* object, py::tuple& out) {
    out = list_items(object);
}

template <class T>
void from_python(PyObject* object, std::vector<T>& out) {
    const py::tuple items = list_items(object);
    const auto size = static_cast<std::size_t>(PyTuple_GET_SIZE(items.ptr()));
    out.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        try {
            from_python(PyTuple_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i)), out[i]);
        } catch (ConversionError& error) {
            error.path = "[" + std::to_string(i) + "]" + error.path;
            throw;
        }
    }
}

/// Raises `error` as its Python exception, its path starting with `where`.
[[noreturn]] void raise_conversion_error(const ConversionError& error, std::string_view where);

/// The C++ value that `object` holds, or a raised Python error (TypeError, ValueError or
/// OverflowError) whose message names the value from `where` on, such as
/// "Application.tiles[0].segments[0].address: expected an unsigned 32-bit integer, got 'str'".
template <class T>
[[nodiscard]] T value_from_python(py::handle object, std::string_view where) {
    T value{};
    try {
        from_python(object.ptr(), value);
    } catch (const ConversionError& error) {
        raise_conversion_error(error, where);
    }
    return value;
}

/// The C++ record that `object` holds; errors name the field from the record's name on.
template <DescribedRecord Record>
[[nodiscard]] Record record_from_python(py::handle object) {
    return value_from_python<Record>(object, RecordFields<Record>::name);
}

/// "got 'str'": what a message says of a value of the wrong type.
[[nodiscard]] std::string got(PyObject* object);

/// "got 4294967296": what a message says of a number out of range (long numbers cut short).
[[nodiscard]] std::string got_number(PyObject* object);

} // namespace tarn_package::python
