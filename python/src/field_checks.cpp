/*
 * Gives each record field a Python descriptor whose reads and writes go through C++ checks.
 * install_field_descriptor keeps the field's FieldInfo in a process-wide store, makes one
 * descriptor pointing at it, and sets that descriptor on the owner class and, for list fields, on
 * the list class. A write runs the field's check, which returns the object to store or throws a
 * ConversionError, and guarded turns that error into a pending Python error named after the field.
 * A read returns the object in the instance's slot, first copying segment data read from a package
 * into `bytes`. The check_value overloads, check_enum, check_record and check_list are those
 * checks.
 */
#include "field_checks.hpp"

#include <deque>
#include <new>

#include <structmember.h>

namespace tarn_package::python {
namespace {

// The descriptor of one field: `info` lives as long as the process, like the classes.
struct FieldDescriptor {
    // `doc` is exposed to Python as `__doc__` through descriptor_members, read-only.
    PyObject_HEAD const FieldInfo* info;
    PyObject* doc;
};

// A deque never moves its elements on emplace_back, so the `info` pointer each descriptor holds
// stays valid as more fields are installed.
std::deque<FieldInfo>& field_infos() {
    static std::deque<FieldInfo> infos;
    return infos;
}

// Only valid for objects of descriptor_type, since it casts without a check.
const FieldInfo& info_of(PyObject* self) {
    return *reinterpret_cast<FieldDescriptor*>(self)->info;
}

// Runs `body`, turning what it throws into the pending Python error, named after the field.
template <class Body>
auto guarded(const FieldInfo& info, Body&& body) -> decltype(body()) {
    // On any caught error the result is value-initialized, nullptr for a PyObject*, with a Python
    // error pending, so callers test for nullptr. A ConversionError with path "[2]" on a field
    // whose `where` is "A.b" becomes "A.b[2]: " followed by its message.
    try {
        return body();
    } catch (const ConversionError& error) {
        const std::string message = info.where + error.path + ": " + error.message;
        PyErr_SetString(error.type, message.c_str());
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    return {};
}

// Gives the bytes of a segment read from a package as `bytes`, copied out on first use.
PyObject* as_bytes(PyObject* stored, PyObject* object, const FieldInfo& info) {
    // Anything but SegmentBytes, a plain `bytes` included, is returned as a new reference to what
    // the slot holds.
    if (Py_TYPE(stored) != segment_bytes_type()) {
        return Py_NewRef(stored);
    }
    const auto& data = py::handle(stored).cast<const SegmentBytes&>().bytes;
    PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                                static_cast<Py_ssize_t>(data.size()));
    // On success the slot keeps one reference to the new `bytes` and the caller gets the other, so
    // later reads skip the copy; on failure the slot is left unchanged.
    if (bytes != nullptr) {
        slot_at(object, info.slot.offset) = Py_NewRef(bytes);
        Py_DECREF(stored);
    }
    return bytes;
}

PyObject* descriptor_get(PyObject* self, PyObject* object, PyObject*) {
    // Looked up on the class, or given None, the descriptor returns itself.
    if (object == nullptr || object == Py_None) {
        return Py_NewRef(self);
    }
    const FieldInfo& info = info_of(self);
    // The slot offset is only meaningful inside instances of the owner class, so any other object
    // is refused before the slot is read.
    if (PyObject_TypeCheck(object, info.owner) == 0) {
        PyErr_Format(PyExc_TypeError, "%s applies to %s, not '%s'", info.where.c_str(), info.owner->tp_name,
                     Py_TYPE(object)->tp_name);
        return nullptr;
    }
    PyObject* stored = slot_at(object, info.slot.offset);
    // A null slot is a field that was never set.
    if (stored == nullptr) {
        PyErr_Format(PyExc_AttributeError, "%s is not set", info.where.c_str());
        return nullptr;
    }
    return info.is_bytes ? as_bytes(stored, object, info) : Py_NewRef(stored);
}

int descriptor_set(PyObject* self, PyObject* object, PyObject* value) {
    const FieldInfo& info = info_of(self);
    if (PyObject_TypeCheck(object, info.owner) == 0) {
        PyErr_Format(PyExc_TypeError, "%s applies to %s, not '%s'", info.where.c_str(), info.owner->tp_name,
                     Py_TYPE(object)->tp_name);
        return -1;
    }
    // A null value is a deletion, which fields do not allow.
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "%s cannot be deleted", info.where.c_str());
        return -1;
    }
    // The check returns a new reference in the form to store; a null result means guarded has
    // already set the error.
    PyObject* stored = guarded(info, [&] { return info.check(value, info.slot); });
    if (stored == nullptr) {
        return -1;
    }
    // The slot gets the new value before the old one is released, because releasing it can run
    // Python code that must not see a freed object in the slot.
    PyObject*& slot = slot_at(object, info.slot.offset);
    PyObject* old = slot;
    slot = stored;
    Py_XDECREF(old);
    return 0;
}

// The list classes' checks of one item, and of the items of an iterable (as a plain list).
PyObject* descriptor_check_item(PyObject* self, PyObject* value) {
    const FieldInfo& info = info_of(self);
    return guarded(info, [&] { return info.check_item(value, info.slot); });
}

// A copy of the slot whose list type is the plain list makes check_list return a `list` rather
// than the field's list class.
PyObject* descriptor_check_items(PyObject* self, PyObject* values) {
    const FieldInfo& info = info_of(self);
    FieldSlot plain = info.slot;
    plain.list_type = &PyList_Type;
    return guarded(info, [&] { return check_list(values, plain, info.check_item); });
}

PyObject* descriptor_repr(PyObject* self) {
    return PyUnicode_FromFormat("<field %s>", info_of(self).where.c_str());
}

// Instances of a type made by PyType_FromSpec hold a reference to that type, released here after
// the memory is freed.
void descriptor_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<FieldDescriptor*>(self)->doc);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef descriptor_methods[] = {
    {"check_item", descriptor_check_item, METH_O, "The form in which the field's list holds `value`."},
    {"check_items", descriptor_check_items, METH_O, "The forms in which the field's list holds `values`."},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef descriptor_members[] = {
    {"__doc__", T_OBJECT, offsetof(FieldDescriptor, doc), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The type is built on the first call; if building it throws, the static is not initialized and
// the next call tries again.
PyTypeObject* descriptor_type() {
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_descr_get, reinterpret_cast<void*>(descriptor_get)},
            {Py_tp_descr_set, reinterpret_cast<void*>(descriptor_set)},
            {Py_tp_repr, reinterpret_cast<void*>(descriptor_repr)},
            {Py_tp_dealloc, reinterpret_cast<void*>(descriptor_dealloc)},
            {Py_tp_methods, descriptor_methods},
            {Py_tp_members, descriptor_members},
            {0, nullptr},
        };
        // Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, and instances are just a
        // FieldDescriptor in size.
        PyType_Spec shape{"tarn_package.Field", sizeof(FieldDescriptor), 0, Py_TPFLAGS_DEFAULT, slots};
        auto* made = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&shape));
        if (made == nullptr) {
            throw py::error_already_set();
        }
        return made;
    }();
    return type;
}

// "expected a str, got 'int'" for anything but a text, and ValueError for a text that cannot
// become UTF-8 (a lone surrogate that no undecodable byte produced).
void check_text(PyObject* value) {
    if (!PyUnicode_Check(value)) {
        throw ConversionError{PyExc_TypeError, "expected a str, " + got(value), ""};
    }
    // The first attempt fails for any lone surrogate; the second, with surrogateescape, succeeds
    // only for surrogates standing for undecodable bytes, and its encoded result is discarded.
    if (PyUnicode_AsUTF8AndSize(value, nullptr) != nullptr) {
        return;
    }
    PyErr_Clear();
    auto encoded =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape"));
    if (!encoded) {
        PyErr_Clear();
        throw ConversionError{PyExc_ValueError, "the text cannot be encoded as UTF-8", ""};
    }
}

} // namespace

// The FieldInfo is stored before the descriptor is made, so the descriptor points at the stored
// copy rather than the argument.
void install_field_descriptor(const std::string& name, FieldInfo info) {
    const FieldInfo& kept = field_infos().emplace_back(std::move(info));
    auto* descriptor = PyObject_New(FieldDescriptor, descriptor_type());
    if (descriptor == nullptr) {
        throw py::error_already_set();
    }
    descriptor->info = &kept;
    descriptor->doc = PyUnicode_FromStringAndSize(kept.doc.data(), static_cast<Py_ssize_t>(kept.doc.size()));
    // `object` owns the descriptor before the doc check, so the throw below frees it, and dealloc
    // accepts a null `doc`.
    auto object = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(descriptor));
    if (descriptor->doc == nullptr) {
        throw py::error_already_set();
    }
    py::handle owner(reinterpret_cast<PyObject*>(kept.owner));
    owner.attr(name.c_str()) = object;
    // The list class gets the descriptor's bound check methods and the field's name, so items
    // added through the list are checked as the field checks them.
    if (kept.slot.list_type != nullptr) {
        py::handle list_class(reinterpret_cast<PyObject*>(kept.slot.list_type));
        list_class.attr("_check_item") = object.attr("check_item");
        list_class.attr("_check_items") = object.attr("check_items");
        list_class.attr("_field") = py::str(kept.where);
    }
}

// An exact int is stored as the same object once its range is checked; anything else
// unsigned_number accepts becomes a new plain int of its value.
PyObject* check_value(PyObject* value, const FieldSlot&, std::uint32_t*) {
    if (PyLong_CheckExact(value)) {
        (void)unsigned_number(value, std::numeric_limits<std::uint32_t>::max(), "32-bit");
        return Py_NewRef(value);
    }
    const auto number = unsigned_number(value, std::numeric_limits<std::uint32_t>::max(), "32-bit");
    return PyLong_FromUnsignedLongLong(number);
}

// The range check runs first in both cases, so an exact int that is too large is refused rather
// than stored.
PyObject* check_value(PyObject* value, const FieldSlot&, std::uint64_t*) {
    const auto number = unsigned_number(value, std::numeric_limits<std::uint64_t>::max(), "64-bit");
    return PyLong_CheckExact(value) ? Py_NewRef(value) : PyLong_FromUnsignedLongLong(number);
}

PyObject* check_value(PyObject* value, const FieldSlot&, std::string*) {
    check_text(value);
    return Py_NewRef(value);
}

// Other buffer objects, such as bytearray or memoryview, are copied into new `bytes`, so later
// changes to them do not reach the field.
PyObject* check_value(PyObject* value, const FieldSlot&, std::vector<std::uint8_t>*) {
    if (PyBytes_CheckExact(value) || Py_TYPE(value) == segment_bytes_type()) {
        return Py_NewRef(value);
    }
    if (PyUnicode_Check(value) || PyObject_CheckBuffer(value) == 0) {
        throw ConversionError{PyExc_TypeError, "expected a bytes-like object, " + got(value), ""};
    }
    PyObject* bytes = PyBytes_FromObject(value);
    if (bytes == nullptr) {
        throw py::error_already_set();
    }
    return bytes;
}

PyObject* check_enum(PyObject* value, std::string_view enum_name) {
    const std::vector<PyObject*>& members = enum_members(enum_name);
    // A member of the other enumeration is a mistake even though it is an int.
    const bool foreign = PyLong_Check(value) && !PyLong_CheckExact(value) &&
                         Py_TYPE(value) != Py_TYPE(members[0]) && is_registered_enum(Py_TYPE(value));
    if (foreign) {
        throw ConversionError{PyExc_TypeError, "expected " + std::string(enum_name) + ", " + got(value), ""};
    }
    // Members are indexed by number with null gaps: with three members, 5 is refused as "5 is not
    // a" followed by the enumeration's name.
    const std::uint64_t number = enumerant_number(value, enum_name);
    if (number >= members.size() || members[number] == nullptr) {
        throw ConversionError{PyExc_ValueError,
                              std::to_string(number) + " is not a " + std::string(enum_name), ""};
    }
    return Py_NewRef(members[number]);
}

PyObject* check_record(PyObject* value, PyTypeObject* type) {
    check_record_type(value, type);
    return Py_NewRef(value);
}

PyObject* check_list(PyObject* value, const FieldSlot& field, FieldCheck check_item) {
    // These are iterable, but iterating them gives characters, byte values or keys rather than
    // items, so they are refused by type.
    if (PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value) || PyDict_Check(value)) {
        throw ConversionError{PyExc_TypeError, "expected a list, " + got(value), ""};
    }
    auto iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(value));
    if (!iterator) {
        PyErr_Clear();
        throw ConversionError{PyExc_TypeError, "expected a list, " + got(value), ""};
    }
    py::object list = new_list(field.list_type, 0);
    Py_ssize_t index = 0;
    // Each ConversionError from an item gains the item's index in front of its path, so a failure
    // in item 0 of item 2 reads "[2][0]".
    while (auto item = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()))) {
        try {
            auto checked = py::reinterpret_steal<py::object>(check_item(item.ptr(), field));
            if (!checked || PyList_Append(list.ptr(), checked.ptr()) != 0) {
                throw py::error_already_set();
            }
        } catch (ConversionError& error) {
            error.path = "[" + std::to_string(index) + "]" + error.path;
            throw;
        }
        ++index;
    }
    // PyIter_Next returns null both at the end and on an error; the pending error tells the two
    // apart.
    if (PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    return list.release().ptr();
}

} // namespace tarn_package::python
