#pragma once
// Paths of the hand-made fixtures and the shared real files, and an error-text check.
#include <gtest/gtest.h>

#include <string>

#include "halvorin/data/DataFile.h"

namespace halvorin::data::testing {

inline std::string Fixture(const std::string& name) {
    return std::string(PELMORIX_SOURCE_DIR) + "/tests/halvorin/data/fixtures/" + name;
}
inline std::string SharedFile(const std::string& name) {
    return std::string(PELMORIX_SHARED_DATA) + "/" + name;
}

}  // namespace halvorin::data::testing

// Checks that `statement` throws DataError whose text contains each of the given fragments.
#define EXPECT_DATA_ERROR(statement, ...)                                            \
    do {                                                                             \
        try {                                                                        \
            statement;                                                               \
            ADD_FAILURE() << "expected DataError from: " #statement;                 \
        } catch (const ::halvorin::data::DataError& e_) {                            \
            for (const char* fragment_ : {__VA_ARGS__})                              \
                EXPECT_NE(std::string(e_.what()).find(fragment_), std::string::npos) \
                    << "message: " << e_.what() << "\nmissing: " << fragment_;       \
        }                                                                            \
    } while (0)
