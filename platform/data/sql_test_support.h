// The databases the SQL tests run against: a fresh SQLite file, and the
// PostgreSQL server that scripts/test starts (its address in the
// TESSAFORM_PG_* variables; scripts/pg starts one by hand).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/data/connstring.h"

namespace vcl_test {

enum class Backend { SQLite, PostgreSQL };

inline std::string backend_name(Backend b) {
    return b == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

struct PgServer {
    std::string host, port, user, password, database;
    bool ok = false;
};

inline PgServer pg_server() {
    PgServer s;
    auto get = [](const char* n) {
        const char* v = std::getenv(n);
        return v ? std::string(v) : std::string();
    };
    s.host = get("TESSAFORM_PG_HOST");
    s.port = get("TESSAFORM_PG_PORT");
    s.user = get("TESSAFORM_PG_USER");
    s.password = get("TESSAFORM_PG_PASSWORD");
    s.database = get("TESSAFORM_PG_DATABASE");
    s.ok = !s.port.empty() && !s.user.empty();
    return s;
}

inline const char* kNoPgServer =
    "no PostgreSQL test server: run the tests through scripts/test, or start one with "
    "`bash scripts/pg start build/<dir>/pg` and source the env file it prints";

inline std::string pg_connection_string(const PgServer& s, const std::string& password) {
    return "Driver=PostgreSQL Unicode;Server=" + s.host + ";Port=" + s.port + ";Database=" + s.database +
           ";Uid=" + s.user + ";Pwd=" + vcl::QuoteOdbcValue(password);
}

// A scratch folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "tessaform-data-XXXXXX").string();
        path_ = mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Table names unique per process, so that tests running side by side on
// one server do not meet.
inline std::string unique_table(const std::string& stem) {
    return stem + "_" + std::to_string(getpid());
}

} // namespace vcl_test
