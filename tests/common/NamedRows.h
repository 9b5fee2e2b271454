// Tables of test cases whose rows carry a `name`: each row's test is called by it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

// The fixture of a table's rows: the fixture of the file, with the row as its parameter.
template <typename Fixture, typename Row>
class RowsOf : public Fixture, public ::testing::WithParamInterface<Row> {
};

// Prints a table's rows by their name in gtest's messages and in ctest's test names (which hold
// the row's bytes otherwise, addresses that differ from build to build).
#define PRINT_ROWS_BY_NAME(Row)                                                                                        \
    [[maybe_unused]] void PrintTo(const Row& row, std::ostream* out)                                                   \
    {                                                                                                                  \
        *out << row.name;                                                                                              \
    }
