// SPDX-License-Identifier: MIT
// Which fields of a record a module wrote: the host fills the record with a pattern
// before handing it over, and a field that still holds the pattern was left unwritten.
#pragma once

#include <cstring>
#include <type_traits>

constexpr unsigned char kSentinelByte = 0xA5;

template <class Record> void fillWithSentinel(Record& record) {
    static_assert(std::is_trivially_copyable_v<Record>);
    std::memset(&record, kSentinelByte, sizeof record);
}

template <class Record> Record sentinelFilled() {
    Record record;
    fillWithSentinel(record);
    return record;
}

template <class Field> bool unwritten(const Field& field) {
    static_assert(std::is_trivially_copyable_v<Field>);
    unsigned char pattern[sizeof(Field)];
    std::memset(pattern, kSentinelByte, sizeof pattern);
    return std::memcmp(&field, pattern, sizeof pattern) == 0;
}
