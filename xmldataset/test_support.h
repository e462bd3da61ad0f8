// What the package's tests share: a temporary folder, the package's units
// started for the length of a test, and a dump of a dataset's rows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/units.h"
#include "platform/data/dataset.h"
#include "platform/os/download_test_util.h"
#include "xmldataset/package.h"

namespace xmltest {

using download_test::read_file;
using download_test::TempDir;

// Starts the package's units; every test of the package derives from it.
class PackageTest : public ::testing::Test {
protected:
    vcl::TUnitsGuard units_{Fenwyx::Units()};
};

// Every row from the current one to the end, each value as AsString or
// "<null>".
inline std::vector<std::vector<std::string>> dump(vcl::TDataSet* ds) {
    std::vector<std::vector<std::string>> rows;
    for (; !ds->Eof(); ds->Next()) {
        std::vector<std::string> row;
        for (vcl::TField* f : *ds->Fields()) row.push_back(f->IsNull() ? "<null>" : f->AsString());
        rows.push_back(std::move(row));
    }
    return rows;
}

inline std::vector<std::string> field_names(vcl::TDataSet* ds) {
    std::vector<std::string> names;
    for (vcl::TField* f : *ds->Fields()) names.push_back(f->FieldName());
    return names;
}

} // namespace xmltest
