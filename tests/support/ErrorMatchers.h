/*
 * Turns an expected ScriptError into gtest assertions: the statement runs inside a try, a normal
 * return records a failure, and a caught error has its number compared, in one of the two macros
 * its text as well. The checks are non-fatal, so a test goes on after a mismatch.
 */
#pragma once
// Checks an error's number and exact description together.
#include <gtest/gtest.h>

#include "platform/ScriptError.h"

// The do/while (0) makes the expansion a single statement that takes its own semicolon, even
// before an else. An exception of another type is not caught here and leaves the macro. A comma
// outside parentheses in the statement would split it into two macro arguments.
#define EXPECT_SCRIPT_ERROR(statement, expectedNumber, expectedDescription)                       \
    do {                                                                                          \
        try {                                                                                     \
            statement;                                                                            \
            ADD_FAILURE() << "expected ScriptError " << (expectedNumber) << " from: " #statement; \
        } catch (const platform::ScriptError& e_) {                                               \
            EXPECT_EQ(e_.Number(), (expectedNumber)) << e_.Description();                         \
            EXPECT_EQ(e_.Description(), (expectedDescription));                                   \
        }                                                                                         \
    } while (0)

// Only the number; for errors whose text names a file or value that the test does not fix.
#define EXPECT_SCRIPT_ERROR_NUMBER(statement, expectedNumber)                                     \
    do {                                                                                          \
        try {                                                                                     \
            statement;                                                                            \
            ADD_FAILURE() << "expected ScriptError " << (expectedNumber) << " from: " #statement; \
        } catch (const platform::ScriptError& e_) {                                               \
            EXPECT_EQ(e_.Number(), (expectedNumber)) << e_.Description();                         \
        }                                                                                         \
    } while (0)
