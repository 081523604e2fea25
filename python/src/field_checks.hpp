// Internal header of the Python module: the descriptors through which every field of a record
// class is set, each checking the value as the C++ field would take it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include <tarn_package/fields.hpp>

#include "record_classes.hpp"

namespace tarn_package::python {

/// Turns a value set into a field (or put into a list field) into the form the field stores, as
/// a new reference; throws ConversionError for a value the field cannot hold.
using FieldCheck = PyObject* (*)(PyObject* value, const FieldSlot& field);

/// What a field descriptor knows of its field: its name for messages ("Segment.address"), its
/// help, its slot, and the checks of a value and of a list item (the latter for lists only).
struct FieldInfo {
    std::string where;
    std::string doc;
    FieldSlot slot;
    PyTypeObject* owner = nullptr;
    FieldCheck check = nullptr;
    FieldCheck check_item = nullptr;
    bool is_bytes = false;
};

/// Installs a descriptor for `info` as the attribute `name` of its owner class, and for a list
/// field gives the field's list class its item checks.
void install_field_descriptor(const std::string& name, FieldInfo info);

PyObject* check_value(PyObject* value, const FieldSlot& field, std::uint32_t*);
PyObject* check_value(PyObject* value, const FieldSlot& field, std::uint64_t*);
PyObject* check_value(PyObject* value, const FieldSlot& field, std::string*);
PyObject* check_value(PyObject* value, const FieldSlot& field, std::vector<std::uint8_t>*);
PyObject* check_enum(PyObject* value, std::string_view enum_name);
PyObject* check_record(PyObject* value, PyTypeObject* type);

template <DescribedEnum Enum>
PyObject* check_value(PyObject* value, const FieldSlot&, Enum*) {
    return check_enum(value, EnumerantTable<Enum>::name);
}

template <DescribedRecord Record>
PyObject* check_value(PyObject* value, const FieldSlot&, Record*) {
    return check_record(value, record_class<Record>().type);
}

/// The items of any iterable but a text or a mapping, each checked by `check_item`, as a new
/// list of the field's list class.
PyObject* check_list(PyObject* value, const FieldSlot& field, FieldCheck check_item);

template <class T>
PyObject* check_one(PyObject* value, const FieldSlot& field) {
    return check_value(value, field, static_cast<T*>(nullptr));
}

template <class T>
PyObject* check_value(PyObject* value, const FieldSlot& field, std::vector<T>*) {
    return check_list(value, field, &check_one<T>);
}

template <class T>
inline constexpr bool is_item_list_v = is_list_v<T> && !std::is_same_v<T, std::vector<std::uint8_t>>;

/// Installs the descriptors of every field of `Record` in its registered class.
template <DescribedRecord Record>
void install_field_descriptors(const RecordClass& cls) {
    std::size_t i = 0;
    for_each_field<Record>([&](const auto& field) {
        using T = typename std::remove_cvref_t<decltype(field)>::value_type;
        FieldInfo info;
        info.where = std::string(RecordFields<Record>::name) + "." + std::string(field.name);
        info.doc = field.doc;
        info.slot = cls.fields[i++];
        info.owner = cls.type;
        info.check = &check_one<T>;
        if constexpr (is_item_list_v<T>) {
            info.check_item = &check_one<typename T::value_type>;
        }
        info.is_bytes = std::is_same_v<T, std::vector<std::uint8_t>>;
        install_field_descriptor(std::string(field.name), std::move(info));
    });
}

} // namespace tarn_package::python
