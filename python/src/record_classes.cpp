/*
 * Turns the field tables into Python data and converts between the classes that the package builds
 * from that data and the C++ values. describe_records gives the package each record's fields and
 * each enumeration's enumerants. The package hands its classes back to register_classes, which
 * fills a process-wide table with each class, its slot offsets and its list classes, and an
 * enumeration registry with each enumeration's members by number. The conversion functions read
 * and write slots through these tables and throw ConversionError; callers prefix the error's path
 * while unwinding, and raise_conversion_error turns it into a Python exception. An enumeration
 * must be registered before enum_members is asked for it, or that call throws logic_error.
 */
#include "record_classes.hpp"

#include "field_checks.hpp"

#include <array>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>

#include <structmember.h>

namespace tarn_package::python {
namespace {

// A function-local static, so the table exists on first use whatever the order of static
// initialisation; it holds one entry per record of DescribedRecords, indexed by record_index.
std::array<RecordClass, record_count>& record_classes() {
    static std::array<RecordClass, record_count> classes;
    return classes;
}

// std::less<> lets enum_members look a name up by string_view without building a string. Each
// vector holds a member per enumerant number, null where no enumerant has that number.
std::map<std::string, std::vector<PyObject*>, std::less<>>& enum_registry() {
    static std::map<std::string, std::vector<PyObject*>, std::less<>> members;
    return members;
}

// Spells the type strings that describe_records gives the package; lists nest, so a list of lists
// of u32 reads "list:list:u32".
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
// As a full specialisation this is chosen over the list one below, so a byte string reads "bytes",
// not "list:...".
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
    // Tested before is_list_v, which the slot code in register_record treats as possibly holding
    // for a byte vector too, so that a byte field's default comes out as bytes.
    if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        return py::bytes(reinterpret_cast<const char*>(value.data()), value.size());
    } else if constexpr (is_list_v<T>) {
        // The package gives every instance a fresh, empty list, so a non-empty default could not
        // be conveyed and stops the description.
        if (!value.empty()) {
            throw std::logic_error("a list field defaults to a non-empty list");
        }
        return py::none();
    } else if constexpr (DescribedRecord<T>) {
        return py::none();
    } else if constexpr (DescribedEnum<T>) {
        // An enumeration default is given as its number, since the members do not exist until the
        // package has built classes from this description.
        return py::int_(static_cast<std::uint32_t>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return py::str(value);
    } else {
        return py::int_(value);
    }
}

template <DescribedRecord Record>
py::tuple describe_fields() {
    py::list fields;
    // A value-initialised record supplies each field's default through field.get.
    const Record defaults{};
    for_each_field<Record>([&](const auto& field) {
        using T = typename std::remove_cvref_t<decltype(field)>::value_type;
        // Each entry reads (name, type, default), e.g. ("address", "u32", 0) for a u32 field that
        // defaults to 0.
        fields.append(py::make_tuple(py::str(std::string(field.name)), TypeName<T>::get(),
                                     default_of(field.get(defaults))));
    });
    return py::make_tuple(py::str(std::string(RecordFields<Record>::doc)), fields);
}

template <DescribedEnum Enum>
py::tuple describe_enumerants() {
    py::list enumerants;
    for (const auto& enumerant : EnumerantTable<Enum>::enumerants) {
        enumerants.append(py::make_tuple(py::str(std::string(enumerant.name)),
                                         static_cast<std::uint32_t>(enumerant.value)));
    }
    return py::make_tuple(py::str(std::string(EnumerantTable<Enum>::doc)), enumerants);
}

template <DescribedRecord Record>
void register_record(const py::dict& records) {
    const std::string name(RecordFields<Record>::name);
    // Checked first so that a missing class fails with a message naming the record.
    if (!records.contains(name)) {
        throw std::invalid_argument("no class for the record " + name);
    }
    py::object cls = records[name.c_str()];
    if (!PyType_Check(cls.ptr())) {
        throw std::invalid_argument("the class of " + name + " is not a type");
    }
    RecordClass& entry = record_class<Record>();
    // The reference is released into the table, which never drops it, so the class lives as long
    // as the process.
    entry.type = reinterpret_cast<PyTypeObject*>(cls.release().ptr());
    // Cleared so that a second registration does not add a second set of slots after the first;
    // the conversions index fields by position.
    entry.fields.clear();
    for_each_field<Record>([&](const auto& field) {
        using T = typename std::remove_cvref_t<decltype(field)>::value_type;
        const std::string field_name(field.name);
        // The slot's member descriptor says where the slot lies in an instance.
        py::object member =
            py::handle(reinterpret_cast<PyObject*>(entry.type)).attr(("_" + field_name).c_str());
        // Only a member descriptor carries a slot offset; any other kind of attribute would make
        // the read below meaningless.
        if (Py_TYPE(member.ptr()) != &PyMemberDescr_Type) {
            throw std::invalid_argument(name + " has no slot for " + field_name);
        }
        // The offset is the byte distance of the slot's PyObject* from the start of an instance,
        // which slot_at adds to the object's address.
        FieldSlot slot{.offset = reinterpret_cast<PyMemberDescrObject*>(member.ptr())->d_member->offset,
                       .list_type = nullptr};
        // Only the field's descriptor reaches the slot from now on, so every value in it was
        // checked. The instance layout and the slot's clearing on deallocation do not depend
        // on the class attribute.
        if (PyObject_DelAttrString(reinterpret_cast<PyObject*>(entry.type), ("_" + field_name).c_str()) !=
            0) {
            throw py::error_already_set();
        }
        if constexpr (is_list_v<T> && !std::is_same_v<T, std::vector<std::uint8_t>>) {
            py::object list_class = py::handle(reinterpret_cast<PyObject*>(entry.type))
                                        .attr(("_" + field_name + "_list").c_str());
            // Released like the class, so the pointer kept in the slot entry stays valid.
            slot.list_type = reinterpret_cast<PyTypeObject*>(list_class.release().ptr());
        }
        // Added in for_each_field order, the order in which to_python and from_python step their
        // counter i.
        entry.fields.push_back(slot);
    });
    // Called only once every slot is recorded in entry.
    install_field_descriptors<Record>(entry);
}

template <DescribedEnum Enum>
void register_enum(const py::dict& enums) {
    const std::string name(EnumerantTable<Enum>::name);
    py::object cls = enums[name.c_str()];
    std::vector<PyObject*>& members = enum_registry()[name];
    members.clear();
    for (const auto& enumerant : EnumerantTable<Enum>::enumerants) {
        const auto number = static_cast<std::size_t>(enumerant.value);
        // The vector grows to the largest number seen: enumerants 0, 1 and 5 make six entries with
        // nulls at 2 to 4, for which to_python falls back to a plain int.
        if (members.size() <= number) {
            members.resize(number + 1, nullptr);
        }
        members[number] = py::object(cls.attr(std::string(enumerant.name).c_str())).release().ptr();
    }
}

// The value of an int (or an object with __index__) up to 2^64-1, or nothing with a Python
// error cleared.
std::optional<std::uint64_t> unsigned_value(PyObject* object, bool& is_int) {
    // PyNumber_Index accepts an int or any object with __index__; its failure is what is_int =
    // false reports.
    auto index = py::reinterpret_steal<py::object>(PyNumber_Index(object));
    if (!index) {
        PyErr_Clear();
        is_int = false;
        return std::nullopt;
    }
    is_int = true;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.ptr());
    // All bits set is also a valid result, so only a pending error means failure: a negative value
    // or one above 2^64-1. is_int stays true, so callers report a range error rather than a type
    // error.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return value;
}

} // namespace

std::uint64_t unsigned_number(PyObject* object, std::uint64_t max, std::string_view width_name) {
    bool is_int = false;
    const auto value = unsigned_value(object, is_int);
    const std::string expected = "expected an unsigned " + std::string(width_name) + " integer, ";
    // bool is a subclass of int and passes PyNumber_Index, so it is refused by name; True would
    // otherwise be stored as 1.
    if (!is_int || PyBool_Check(object)) {
        throw ConversionError{PyExc_TypeError, expected + got(object), ""};
    }
    // E.g. 4294967296 for a 32-bit field passes the type check but exceeds max, giving
    // OverflowError "expected an unsigned 32-bit integer, got 4294967296".
    if (!value || *value > max) {
        throw ConversionError{PyExc_OverflowError, expected + got_number(object), ""};
    }
    return *value;
}

PyTypeObject*& segment_bytes_type() {
    static PyTypeObject* type = nullptr;
    return type;
}

RecordClass& record_class(std::size_t index) {
    // at() throws out_of_range for an index past record_count instead of reading beyond the array.
    return record_classes().at(index);
}

std::vector<PyObject*>& enum_members(std::string_view enum_name) {
    const auto found = enum_registry().find(enum_name);
    if (found == enum_registry().end()) {
        throw std::logic_error("enumeration not registered");
    }
    return found->second;
}

bool is_registered_enum(PyTypeObject* type) {
    for (const auto& [name, members] : enum_registry()) {
        // Each registry's number-0 member stands for its class, so an enumeration with no
        // enumerant numbered 0 is never matched.
        if (!members.empty() && members.front() != nullptr && Py_TYPE(members.front()) == type) {
            return true;
        }
    }
    return false;
}

void register_classes(const py::dict& records, const py::dict& enums) {
    // The same two enumerations that describe_records lists.
    register_enum<ProfileStepKind>(enums);
    register_enum<ProfileExchangeActivityKind>(enums);
    // The tuple's values serve only for their types: the fold calls register_record once per
    // record type.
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
    // E.g. 4096 bytes become bytes at once; 4097 are moved into a SegmentBytes without a copy.
    if (bytes.size() <= eager_bytes_limit) {
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return py::cast(SegmentBytes{std::move(bytes)});
}

void from_python(PyObject* object, std::uint32_t& out) {
    // The cast cannot truncate: unsigned_number has already refused anything above the 32-bit
    // maximum.
    out = static_cast<std::uint32_t>(
        unsigned_number(object, std::numeric_limits<std::uint32_t>::max(), "32-bit"));
}

void from_python(PyObject* object, std::uint64_t& out) {
    out = unsigned_number(object, std::numeric_limits<std::uint64_t>::max(), "64-bit");
}

void from_python(PyObject* object, std::string& out) {
    if (!PyUnicode_Check(object)) {
        throw ConversionError{PyExc_TypeError, "expected a str, " + got(object), ""};
    }
    Py_ssize_t size = 0;
    // A str with no lone surrogates yields its UTF-8 directly; one carrying escaped bytes fails
    // here and takes the slower path.
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size)) {
        out.assign(utf8, static_cast<std::size_t>(size));
        return;
    }
    // A text that came from bytes that were not UTF-8 carries them as escaped surrogates.
    PyErr_Clear();
    auto encoded =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(object, "utf-8", "surrogateescape"));
    if (!encoded) {
        // Only surrogates that surrogateescape cannot map back to a byte get this far.
        PyErr_Clear();
        throw ConversionError{PyExc_ValueError, "the text cannot be encoded as UTF-8", ""};
    }
    out.assign(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
}

void from_python(PyObject* object, std::vector<std::uint8_t>& out) {
    if (PyUnicode_Check(object) || PyObject_CheckBuffer(object) == 0) {
        throw ConversionError{PyExc_TypeError, "expected a bytes-like object, " + got(object), ""};
    }
    Py_buffer view;
    // PyBUF_SIMPLE asks for one contiguous run of bytes, so a non-contiguous memoryview fails
    // here.
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        throw ConversionError{PyExc_TypeError, "expected a contiguous bytes-like object, " + got(object), ""};
    }
    const auto* begin = static_cast<const std::uint8_t*>(view.buf);
    // The bytes are copied, so the view can be released at once.
    out.assign(begin, begin + view.len);
    PyBuffer_Release(&view);
}

std::uint64_t enumerant_number(PyObject* object, std::string_view enum_name) {
    bool is_int = false;
    const auto value = unsigned_value(object, is_int);
    if (!is_int || PyBool_Check(object)) {
        throw ConversionError{PyExc_TypeError, "expected " + std::string(enum_name) + ", " + got(object), ""};
    }
    // A number below 0 or above 2^64-1: substr(4) drops the "got " of got_number, giving e.g. "-1
    // is not a " followed by the enumeration's name.
    if (!value) {
        throw ConversionError{PyExc_ValueError,
                              got_number(object).substr(4) + " is not a " + std::string(enum_name), ""};
    }
    return *value;
}

void check_record_type(PyObject* object, PyTypeObject* type) {
    // PyObject_TypeCheck also accepts instances of subclasses.
    if (PyObject_TypeCheck(object, type) == 0) {
        throw ConversionError{PyExc_TypeError, std::string("expected ") + type->tp_name + ", " + got(object),
                              ""};
    }
}

PyObject* slot_value(PyObject* object, Py_ssize_t offset) {
    PyObject* value = slot_at(object, offset);
    if (value == nullptr) {
        throw ConversionError{PyExc_TypeError, "the field is not set", ""};
    }
    return value;
}

py::object new_instance(PyTypeObject* type) {
    auto object = py::reinterpret_steal<py::object>(type->tp_alloc(type, 0));
    if (!object) {
        throw py::error_already_set();
    }
    return object;
}

py::object new_list(PyTypeObject* list_type, std::size_t size) {
    py::object list = new_instance(list_type);
    if (size > 0) {
        // Zeroed memory leaves every item null until the caller sets it. The array is installed by
        // hand because PyList_New would make a plain list rather than one of list_type.
        auto* items = static_cast<PyObject**>(PyMem_Calloc(size, sizeof(PyObject*)));
        if (items == nullptr) {
            throw std::bad_alloc();
        }
        auto* raw = reinterpret_cast<PyListObject*>(list.ptr());
        raw->ob_item = items;
        // No spare capacity: the list holds exactly size items.
        raw->allocated = static_cast<Py_ssize_t>(size);
        Py_SET_SIZE(raw, static_cast<Py_ssize_t>(size));
    }
    return list;
}

std::string got(PyObject* object) {
    return std::string("got '") + Py_TYPE(object)->tp_name + "'";
}

std::string got_number(PyObject* object) {
    auto text = py::reinterpret_steal<py::object>(PyObject_Str(object));
    if (!text) {
        // Python refuses to write out integers of thousands of digits.
        PyErr_Clear();
        return "got an integer too long to show";
    }
    // A number of a million digits must not make a message of a million characters.
    constexpr std::size_t shown = 24;
    // The str of an int is ASCII, so cutting by byte splits no character. E.g. 2^100 shows as
    // "126765060022822940149670… (31 digits)".
    std::string digits = PyUnicode_AsUTF8(text.ptr());
    if (digits.size() > shown) {
        digits = digits.substr(0, shown) + "… (" + std::to_string(digits.size()) + " digits)";
    }
    return "got " + digits;
}

py::tuple list_items(PyObject* object) {
    // A tuple cannot change, so it is used as is; a list is copied so that code run while its
    // items convert, such as __index__, cannot alter what is being walked.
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
    // E.g. where "Application" and path ".tiles[0].address" give "Application.tiles[0].address: "
    // followed by the message.
    const std::string message = std::string(where) + error.path + ": " + error.message;
    PyErr_SetString(error.type, message.c_str());
    // error_already_set picks up the exception just set, and pybind11 raises it in Python.
    throw py::error_already_set();
}

} // namespace tarn_package::python
