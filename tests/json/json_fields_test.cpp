/*
 * Checks that the JSON form follows each record's field table. Objects must list their keys in the
 * table's order at every nesting level, and every field must be both written and read.
 * expect_keys_in_table_order compares an object's keys with the names for_each_field visits.
 * expect_every_field_round_trips changes one field at a time; the document must then change and
 * still read back equal. Both checks run over packages, in both data forms, and over profile
 * reports.
 */
#include <gtest/gtest.h>

#include <tarn_package/fields.hpp>
#include <tarn_package/json.hpp>

#include <string>

#include "distinct_records.hpp"

namespace tarn_package {
namespace {

using testing::distinct_record;

template <DescribedRecord Record>
void expect_keys_in_table_order(const Json& object) {
    // Keys are read in stored order, so the comparison holds only if the JSON type keeps insertion
    // order.
    ASSERT_TRUE(object.is_object());
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    std::vector<std::string> names;
    for_each_field<Record>([&](const auto& field) { names.emplace_back(field.name); });
    EXPECT_EQ(keys, names) << RecordFields<Record>::name;
}

// Each field reaches the JSON form under its name and comes back: a field that is dumped or
// read wrong changes the document or breaks the round trip.
template <DescribedRecord Record, class ToJson, class FromJson>
void expect_every_field_round_trips(ToJson to_json, FromJson from_json) {
    // Seeds 1000 and 2001 give the base record and the source of each changed field. The checks
    // rely on the two records differing in every field.
    const Record record = distinct_record<Record>(1000);
    const Json document = to_json(record);
    EXPECT_EQ(from_json(document), record);
    for_each_field<Record>([&](const auto& field) {
        SCOPED_TRACE(std::string(field.name));
        Record changed = record;
        // One field is copied from the second record into the first, leaving all other fields as
        // they were.
        field.get(changed) = field.get(distinct_record<Record>(2001));
        const Json changed_document = to_json(changed);
        // A document that does not change means the field is not written.
        EXPECT_NE(changed_document, document);
        EXPECT_EQ(from_json(changed_document), changed);
    });
}

TEST(JsonFieldTables, ApplicationKeysFollowTheTablesAtEveryLevel) {
    // Each path below takes element 0 of an array, so these checks need the seed-1 record to hold
    // at least one of every nested record.
    Json document = application_to_json(distinct_record<Application>(1));
    // The document's own first member names the data form; the record's fields follow it.
    EXPECT_EQ(document.begin().key(), "data_form");
    // data_form is not a field of Application, so it is removed before the keys are compared with
    // the table.
    document.erase("data_form");
    expect_keys_in_table_order<Application>(document);
    expect_keys_in_table_order<TileImage>(document["tiles"][0]);
    expect_keys_in_table_order<Segment>(document["tiles"][0]["segments"][0]);
    expect_keys_in_table_order<Binding>(document["inputs"][0]);
    expect_keys_in_table_order<RegionSlice>(document["inputs"][0]["slices"][0]);
    expect_keys_in_table_order<HostExchange>(document["host_exchange"]);
    expect_keys_in_table_order<HostPage>(document["host_exchange"]["pages"][0]);
    expect_keys_in_table_order<HostCall>(document["host_exchange"]["calls"][0]);
    expect_keys_in_table_order<HostSlice>(document["host_exchange"]["calls"][0]["inputs"][0]);
    expect_keys_in_table_order<EntryPoint>(document["entry_points"][0]);
    expect_keys_in_table_order<DeviceConfigWrite>(document["device_config_writes"][0]);
    expect_keys_in_table_order<TileProfilePlan>(document["profile_tiles"][0]);
    expect_keys_in_table_order<ProfileStep>(document["profile_tiles"][0]["steps"][0]);
    expect_keys_in_table_order<ProfileMetadata>(document["profile_tiles"][0]["steps"][0]["metadata"][0]);
    expect_keys_in_table_order<ProfileExchangeActivity>(
        document["profile_tiles"][0]["steps"][0]["exchange_activities"][0]);
    expect_keys_in_table_order<DebugSymbol>(document["debug_symbols"][0]);
    expect_keys_in_table_order<DebugRegion>(document["debug_regions"][0]);
}

TEST(JsonFieldTables, ReportKeysFollowTheTablesAtEveryLevel) {
    const Json document = profile_report_to_json(distinct_record<ProfileReport>(1));
    expect_keys_in_table_order<ProfileReport>(document);
    expect_keys_in_table_order<TileProfile>(document["tiles"][0]);
    expect_keys_in_table_order<CycleSample>(document["tiles"][0]["samples"][0]);
    expect_keys_in_table_order<ProfileStep>(document["tiles"][0]["samples"][0]["step"]);
}

TEST(JsonFieldTables, EveryApplicationFieldRoundTrips) {
    // Binary data is written once as Base64 and once as hex. Each form must read back through the
    // same setting.
    for (const auto data : {JsonData::Base64, JsonData::Hex}) {
        expect_every_field_round_trips<Application>(
            [&](const Application& app) { return application_to_json(app, data); },
            [&](const Json& document) { return application_from_json(document, data).value(); });
    }
}

TEST(JsonFieldTables, EveryReportFieldRoundTrips) {
    expect_every_field_round_trips<ProfileReport>(
        [](const ProfileReport& report) { return profile_report_to_json(report); },
        [](const Json& document) { return profile_report_from_json(document).value(); });
}

} // namespace
} // namespace tarn_package
