// What the package's tests share: a temporary folder, the package's units
// started for the length of a test, and a dump of a dataset's rows.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/units.h"
#include "platform/data/dataset.h"
#include "xmldataset/package.h"

namespace xmltest {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fenwyx.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        const std::string p = file(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
