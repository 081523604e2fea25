#include "record_classes.hpp"

#include <array>
#include <map>
#include <stdexcept>

namespace tarn_package::python {
namespace {

std::array<RecordClass, record_count>& record_classes() {
    static std::array<RecordClass, record_count> classes;
    return classes;
}

std::map<std::string, std::vector<PyObject*>, std::less<>>& enum_registry() {
    static std::map<std::string, std::vector<PyObject*>, std::less<>> members;
    return members;
}

template <class T>
struct TypeName;

template <>
struct TypeName<std::uint32_t> {
    static std::string get() { return "u32"; }
};
template <>
struct TypeName<std::uint64_t> {
    static std::string get() { return "u64"; }
};
template <>
struct TypeName<std::string> {
    static std::string get() { return "str"; }
};
template <>
struct TypeName<std::vector<std::uint8_t>> {
    static std::string get() { return "bytes"; }
};
template <DescribedEnum Enum>
struct TypeName<Enum> {
    static std::string get() { return "enum:" + std::string(EnumerantTable<Enum>::name); }
};
template <DescribedRecord Record>
struct TypeName<Record> {
    static std::string get() { return "record:" + std::string(RecordFields<Record>::name); }
};
template <class T>
struct TypeName<std::vector<T>> {
    static std::string get() { return "list:" + TypeName<T>::get(); }
};

// The default of a field as Python data; records and lists are left to the package, which
// builds a fresh one for every instance.
template <class T>
py::object default_of(const T& value) {
    if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        return py::bytes(reinterpret_cast<const char*>(value.data()), value.size());
    } else if constexpr (is_list_v<T>) {
        if (!value.empty()) {
            throw std::logic_error("a list field defaults to a non-empty list");
        }
        return py::none();
    } else if constexpr (DescribedRecord<T>) {
        return py::none();
    } else if constexpr (DescribedEnum<T>) {
        return py::int_(static_cast<std::uint32_t>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return py::str(value);
    } else {
        return py::int_(value);
    }
}

template <DescribedRecord Record>
py::list describe_fields() {
    py::list fields;
    const Record defaults{};
    for_each_field(defaults, [&](std::string_view name, const auto& value) {
        using T = std::remove_cvref_t<decltype(value)>;
        fields.append(py::make_tuple(py::str(std::string(name)), TypeName<T>::get(), default_of(value)));
    });
    return fields;
}

template <DescribedEnum Enum>
py::list describe_enumerants() {
    py::list enumerants;
    for (const auto& enumerant : EnumerantTable<Enum>::enumerants) {
        enumerants.append(py::make_tuple(py::str(std::string(enumerant.name)),
                                         static_cast<std::uint32_t>(enumerant.value)));
    }
    return enumerants;
}

template <DescribedRecord Record>
void register_record(const py::dict& records) {
    const std::string name(RecordFields<Record>::name);
    if (!records.contains(name)) {
        throw std::invalid_argument("no class for the record " + name);
    }
    py::object cls = records[name.c_str()];
    if (!PyType_Check(cls.ptr())) {
        throw std::invalid_argument("the class of " + name + " is not a type");
    }
    RecordClass& entry = record_classes()[record_index<Record>];
    entry.type = reinterpret_cast<PyTypeObject*>(cls.release().ptr());
    entry.slots.clear();
    for_each_field<Record>([&](const auto& field) {
        using T = typename std::remove_cvref_t<decltype(field)>::value_type;
        const std::string slot = std::is_same_v<T, std::vector<std::uint8_t>> ? "_" + std::string(field.name)
                                                                              : std::string(field.name);
        PyObject* interned = PyUnicode_InternFromString(slot.c_str());
        if (interned == nullptr) {
            throw py::error_already_set();
        }
        entry.slots.push_back(interned);
    });
}

template <DescribedEnum Enum>
void register_enum(const py::dict& enums) {
    const std::string name(EnumerantTable<Enum>::name);
    py::object cls = enums[name.c_str()];
    std::vector<PyObject*>& members = enum_registry()[name];
    members.clear();
    for (const auto& enumerant : EnumerantTable<Enum>::enumerants) {
        const auto number = static_cast<std::size_t>(enumerant.value);
        if (members.size() <= number) {
            members.resize(number + 1, nullptr);
        }
        members[number] = py::object(cls.attr(std::string(enumerant.name).c_str())).release().ptr();
    }
}

std::string type_name_of(PyObject* object) {
    return Py_TYPE(object)->tp_name;
}

// "got -1" for a number, "got str" (or "got bool") for anything else.
std::string got(PyObject* object) {
    if (PyLong_Check(object) && !PyBool_Check(object)) {
        auto text = py::reinterpret_steal<py::object>(PyObject_Str(object));
        if (text) {
            return "got " + std::string(PyUnicode_AsUTF8(text.ptr()));
        }
        PyErr_Clear();
    }
    return "got " + type_name_of(object);
}

// The value of an int (or an object with __index__) up to 2^64-1, or nothing with a Python
// error cleared.
std::optional<std::uint64_t> unsigned_value(PyObject* object, bool& is_int) {
    auto index = py::reinterpret_steal<py::object>(PyNumber_Index(object));
    if (!index) {
        PyErr_Clear();
        is_int = false;
        return std::nullopt;
    }
    is_int = true;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.ptr());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return value;
}

template <class Unsigned>
Unsigned unsigned_field(PyObject* object, const char* width_name) {
    bool is_int = false;
    const auto value = unsigned_value(object, is_int);
    const std::string expected = std::string("expected an unsigned ") + width_name + " integer, ";
    if (!is_int || PyBool_Check(object)) {
        throw ConversionError{PyExc_TypeError, expected + got(object), ""};
    }
    if (!value || *value > std::numeric_limits<Unsigned>::max()) {
        throw ConversionError{PyExc_OverflowError, expected + got(object), ""};
    }
    return static_cast<Unsigned>(*value);
}

} // namespace

RecordClass& record_class(std::size_t index) {
    return record_classes().at(index);
}

std::vector<PyObject*>& enum_members(std::string_view enum_name) {
    const auto found = enum_registry().find(enum_name);
    if (found == enum_registry().end()) {
        throw std::logic_error("enumeration not registered");
    }
    return found->second;
}

void register_classes(const py::dict& records, const py::dict& enums) {
    register_enum<ProfileStepKind>(enums);
    register_enum<ProfileExchangeActivityKind>(enums);
    std::apply(
        [&](const auto&... records_of_each) {
            (register_record<std::remove_cvref_t<decltype(records_of_each)>>(records), ...);
        },
        DescribedRecords{});
}

py::tuple describe_records() {
    py::dict records;
    std::apply(
        [&](const auto&... each) {
            ((records[py::str(std::string(RecordFields<std::remove_cvref_t<decltype(each)>>::name))] =
                  describe_fields<std::remove_cvref_t<decltype(each)>>()),
             ...);
        },
        DescribedRecords{});
    py::dict enums;
    enums[py::str(std::string(EnumerantTable<ProfileStepKind>::name))] =
        describe_enumerants<ProfileStepKind>();
    enums[py::str(std::string(EnumerantTable<ProfileExchangeActivityKind>::name))] =
        describe_enumerants<ProfileExchangeActivityKind>();
    return py::make_tuple(records, enums);
}

py::object to_python(std::uint32_t value) {
    return py::reinterpret_steal<py::object>(PyLong_FromUnsignedLong(value));
}

py::object to_python(std::uint64_t value) {
    return py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(value));
}

py::object to_python(std::string&& text) {
    // surrogateescape keeps any byte that is not UTF-8, so a text always converts back unchanged.
    auto result = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
    if (!result) {
        throw py::error_already_set();
    }
    return result;
}

py::object to_python(std::vector<std::uint8_t>&& bytes) {
    if (bytes.size() <= eager_bytes_limit) {
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return py::cast(SegmentBytes{std::move(bytes)});
}

void from_python(PyObject* object, std::uint32_t& out) {
    out = unsigned_field<std::uint32_t>(object, "32-bit");
}

void from_python(PyObject* object, std::uint64_t& out) {
    out = unsigned_field<std::uint64_t>(object, "64-bit");
}

void from_python(PyObject* object, std::string& out) {
    if (!PyUnicode_Check(object)) {
        throw ConversionError{PyExc_TypeError, "expected str, " + got(object), ""};
    }
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size)) {
        out.assign(utf8, static_cast<std::size_t>(size));
        return;
    }
    // A text that came from bytes that were not UTF-8 carries them as escaped surrogates.
    PyErr_Clear();
    auto encoded =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(object, "utf-8", "surrogateescape"));
    if (!encoded) {
        PyErr_Clear();
        throw ConversionError{PyExc_ValueError, "the text cannot be encoded as UTF-8", ""};
    }
    out.assign(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
}

void from_python(PyObject* object, std::vector<std::uint8_t>& out) {
    if (PyUnicode_Check(object) || PyObject_CheckBuffer(object) == 0) {
        throw ConversionError{PyExc_TypeError, "expected bytes, " + got(object), ""};
    }
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        throw ConversionError{PyExc_TypeError, "expected contiguous bytes, " + got(object), ""};
    }
    const auto* begin = static_cast<const std::uint8_t*>(view.buf);
    out.assign(begin, begin + view.len);
    PyBuffer_Release(&view);
}

std::uint64_t enumerant_number(PyObject* object, std::string_view enum_name) {
    bool is_int = false;
    const auto value = unsigned_value(object, is_int);
    if (!is_int || PyBool_Check(object)) {
        throw ConversionError{PyExc_TypeError, "expected " + std::string(enum_name) + ", " + got(object), ""};
    }
    if (!value) {
        throw ConversionError{PyExc_ValueError, got(object).substr(4) + " is not a " + std::string(enum_name),
                              ""};
    }
    return *value;
}

void check_record_type(PyObject* object, const RecordClass& cls) {
    if (PyObject_TypeCheck(object, cls.type) == 0) {
        throw ConversionError{PyExc_TypeError,
                              std::string("expected ") + cls.type->tp_name + ", " + got(object), ""};
    }
}

py::tuple list_items(PyObject* object) {
    if (PyTuple_Check(object)) {
        return py::reinterpret_borrow<py::tuple>(object);
    }
    if (PyList_Check(object)) {
        auto items = py::reinterpret_steal<py::tuple>(PyList_AsTuple(object));
        if (!items) {
            throw py::error_already_set();
        }
        return items;
    }
    throw ConversionError{PyExc_TypeError, "expected a list, " + got(object), ""};
}

void raise_conversion_error(const ConversionError& error, std::string_view where) {
    const std::string message = std::string(where) + error.path + ": " + error.message;
    PyErr_SetString(error.type, message.c_str());
    throw py::error_already_set();
}

} // namespace tarn_package::python
