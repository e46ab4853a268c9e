#ifndef BSPADAPTEE_SIM_SIM_COMMON_TESTS_SCRIPT_ROWS_H
#define BSPADAPTEE_SIM_SIM_COMMON_TESTS_SCRIPT_ROWS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// Row checks for a simulator's script tests: its ParseCommand over a table
// of lines, each row named by its legend.
namespace simcommontest {

template <class Command>
using ParseFn = bool (*)(const std::string&, Command*, std::string*);

template <class Kind>
struct CommandRow {
    const char* legend;
    const char* line;
    Kind kind;
};

// Each row's line is a command of the row's kind.
template <class Command, class Kind, size_t N>
void ExpectCommands(ParseFn<Command> parse, const CommandRow<Kind> (&rows)[N]) {
    for (const CommandRow<Kind>& row : rows) {
        Command c;
        std::string error;
        EXPECT_TRUE(parse(row.line, &c, &error)) << row.legend << ": " << error;
        EXPECT_EQ(c.kind, row.kind) << row.legend;
    }
}

// Rows {legend, line}: each line is refused with a reason and leaves no command.
template <class Command, size_t N>
void ExpectRefused(ParseFn<Command> parse, const char* const (&rows)[N][2]) {
    for (const auto& row : rows) {
        Command c;
        std::string error;
        EXPECT_FALSE(parse(row[1], &c, &error)) << row[0];
        EXPECT_FALSE(error.empty()) << row[0];
        EXPECT_EQ(c.kind, Command().kind) << row[0];
    }
}

}  // namespace simcommontest

#endif  // BSPADAPTEE_SIM_SIM_COMMON_TESTS_SCRIPT_ROWS_H
