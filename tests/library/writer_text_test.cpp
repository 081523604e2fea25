// The writers refuse every text that their readers would refuse, before writing a byte. The
// text fields are found through the field tables, so a text field added to a record is covered
// here without a change.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <tarn_package/fields.hpp>

#include "fixtures.hpp"
#include "message_tools.hpp"

namespace tarn_package {
namespace {

/// "Record.field" of every text field reachable from the record `T`.
template <class T>
void collect_text_fields(std::set<std::string>& fields, const std::string& where) {
    if constexpr (std::is_same_v<T, std::string>) {
        fields.insert(where);
    } else if constexpr (DescribedRecord<T>) {
        for_each_field<T>([&](const auto& field) {
            using Value = typename std::remove_cvref_t<decltype(field)>::value_type;
            collect_text_fields<Value>(fields,
                                       std::string(RecordFields<T>::name) + "." + std::string(field.name));
        });
    } else if constexpr (is_list_v<T>) {
        collect_text_fields<typename T::value_type>(fields, where);
    }
}

/// Calls `visit(where, text)` for every text held in `value`, in field order.
template <class T, class Visit>
void each_text(T& value, const std::string& where, Visit& visit) {
    if constexpr (std::is_same_v<T, std::string>) {
        visit(where, value);
    } else if constexpr (DescribedRecord<T>) {
        for_each_field(value, [&](std::string_view name, auto& member) {
            each_text(member, std::string(RecordFields<T>::name) + "." + std::string(name), visit);
        });
    } else if constexpr (is_list_v<T>) {
        for (auto& element : value) {
            each_text(element, where, visit);
        }
    }
}

/// `record` with its text number `index` (in field order) made invalid after two valid bytes,
/// and that text's field; an empty field when the record holds fewer texts.
template <class Record>
std::pair<Record, std::string> with_bad_text(Record record, std::size_t index) {
    std::size_t seen = 0;
    std::string field;
    auto visit = [&](const std::string& where, std::string& text) {
        if (seen++ == index) {
            text = "ok\xff" + text;
            field = where;
        }
    };
    each_text(record, "", visit);
    return {std::move(record), field};
}

template <class Record>
void expect_every_bad_text_refused(const Record& valid) {
    std::set<std::string> every_field;
    collect_text_fields<Record>(every_field, "");
    ASSERT_FALSE(every_field.empty());
    std::set<std::string> covered;
    for (std::size_t index = 0;; ++index) {
        auto [broken, field] = with_bad_text(valid, index);
        if (field.empty()) {
            break;
        }
        SCOPED_TRACE(field + " (text " + std::to_string(index) + ")");
        covered.insert(field);
        testing::EventRecorder events;
        std::vector<std::uint8_t> buffer = {1, 2, 3};
        testing::expect_error(broken.write(buffer), PackageError::Kind::Utf8,
                              "Utf8: invalid UTF-8, valid up to byte 2");
        EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3}));
        std::ostringstream stream;
        testing::expect_error(broken.write(stream), PackageError::Kind::Utf8,
                              "Utf8: invalid UTF-8, valid up to byte 2");
        EXPECT_TRUE(stream.str().empty());
        EXPECT_TRUE(events.events.empty());
    }
    EXPECT_EQ(covered, every_field) << "the fixture must hold every text field";
}

TEST(WriterTexts, PackageWriterRefusesEveryTextThatIsNotUtf8) {
    expect_every_bad_text_refused(testing::every_record_application());
}

TEST(WriterTexts, ReportWriterRefusesEveryTextThatIsNotUtf8) {
    const ProfileReport report{
        .clock_hz = 1,
        .tiles = {
            TileProfile{.physical_tile = 0, .samples = {CycleSample{.step = testing::populated_step()}}}}};
    expect_every_bad_text_refused(report);
}

TEST(WriterTexts, TextsOfMultiByteCharactersAreWritten) {
    Application app = testing::every_record_application();
    app.compiler_version = "tarnc \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    testing::expect_round_trip(app);
}

} // namespace
} // namespace tarn_package
