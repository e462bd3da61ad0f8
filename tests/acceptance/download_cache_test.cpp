// Runs that share the download cache: runs at the same time each read what
// they downloaded themselves, and FTP users of one server keep to their own
// files. Every case runs the real program, several at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "platform/os/download_test_util.h"
#include "tests/acceptance/acceptance_support.h"

namespace fs = std::filesystem;
using namespace acceptance;
using download_test::LoopbackFtpServer;
using download_test::LoopbackHttpServer;

namespace {

class DownloadCache : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }

    // The sales as an XML dataset file, every row in `region`.
    std::string sales_in(const std::string& region) {
        write_sales_xml(path("sales.xml"), [](int, const Sale&) { return true; });
        static const std::regex any_region("<REGION>[^<]*</REGION>");
        return std::regex_replace(read_file(path("sales.xml")), any_region,
                                  "<REGION>" + region + "</REGION>");
    }

    // Runs the rule files at the same time, each in a folder of its own with
    // its cube in out/sales.cube; all share one download cache.
    std::vector<RunResult> run_together(const std::vector<Rules>& rules) {
        std::vector<pid_t> pids;
        for (size_t i = 0; i < rules.size(); ++i) {
            const std::string folder = path("run" + std::to_string(i));
            fs::remove_all(folder);
            fs::create_directories(folder + "/out");
            write_file(folder + "/rules.xml", rules[i].text());
            pids.push_back(app_test::start_program("/usr/bin/env",
                                                   {"XDG_CACHE_HOME=" + path("cache"), "no_proxy=*", kExe,
                                                    "-l", folder + "/run.log", "rules.xml"},
                                                   folder));
        }
        std::vector<RunResult> results;
        for (size_t i = 0; i < pids.size(); ++i) {
            results.push_back(app_test::finish_program(pids[i], path("run" + std::to_string(i))));
            results.back().out += read_file(path("run" + std::to_string(i) + "/run.log"));
        }
        return results;
    }
    std::string cube(size_t run) const { return path("run" + std::to_string(run) + "/out/sales.cube"); }

    vcl_test::TempDir dir;
};

Rules xml_rules(const std::string& templ, const std::string& data) {
    Rules r;
    r.templ = templ;
    r.sources = "<DataSource code=\"x\"><Type>xml</Type><Path>" + data + "</Path></DataSource>";
    r.query = "<Query><DataSource>x</DataSource></Query>";
    return r;
}

// A server answers every request for the template and for the data with
// another file; two and twelve runs at once on those URLs each build their
// cube from the template and the rows that they downloaded themselves, so
// no two cubes have the same facts or hold the same region.
TEST_F(DownloadCache, RunsAtTheSameTimeReadWhatTheyDownloaded) {
    std::vector<std::string> templates, data;
    for (int i = 0; i < 14; ++i) {
        WriteTemplate(path("t.cube"), "fact F" + std::to_string(i) + " QUANTITY sum");
        templates.push_back(read_file(path("t.cube")));
        data.push_back(sales_in("R" + std::to_string(i)));
    }
    double quantity = 0;
    for (const Sale& s : sales()) quantity += s.quantity;
    // One round's requests for a file are answered together (or after ten
    // seconds), so that the runs' downloads end at about the same time.
    std::mutex mutex;
    std::condition_variable all_asked;
    size_t runs = 0;
    std::map<std::string, size_t> asked, sent; // this round's requests, and all answers, by path
    LoopbackHttpServer server(
        [&](const std::string& at, const std::string&) {
            if (at != "/t.cube" && at != "/d.xml") return LoopbackHttpServer::Response(404);
            std::unique_lock<std::mutex> lock(mutex);
            const size_t mine = sent[at]++;
            ++asked[at];
            all_asked.notify_all();
            all_asked.wait_for(lock, std::chrono::seconds(10), [&] { return asked[at] >= runs; });
            return LoopbackHttpServer::Response(200, (at == "/t.cube" ? templates : data)[mine % 14]);
        },
        true);

    for (size_t round : {2u, 12u}) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            runs = round;
            asked.clear();
        }
        SCOPED_TRACE(runs);
        const std::vector<RunResult> results =
            run_together(std::vector<Rules>(runs, xml_rules(server.url("/t.cube"), server.url("/d.xml"))));
        std::set<std::vector<std::string>> facts;
        std::set<std::string> regions;
        for (size_t i = 0; i < runs; ++i) {
            ASSERT_EQ(results[i].exit, 0) << results[i].out << results[i].err;
            const CubeTotals totals = ReadCubeTotals(cube(i));
            ASSERT_EQ(totals.values.at("REGION").size(), 1u) << results[i].out;
            EXPECT_EQ(totals.quantity, quantity);
            regions.insert(totals.values.at("REGION").begin()->first);
            facts.insert(FactNames(cube(i)));
        }
        EXPECT_EQ(regions.size(), runs);
        EXPECT_EQ(facts.size(), runs);
    }
}

// FTP paths start in each user's home folder: two users' runs at once on one
// path each hold their own rows, and the cache keeps their files apart under
// names that hold neither password.
TEST_F(DownloadCache, FtpUsersOfOneServerKeepToTheirFiles) {
    const std::string users[] = {"alice", "bob"};
    for (const std::string& user : users) {
        fs::create_directories(path(user + "/data"));
        write_file(path(user + "/data/sales.xml"), sales_in(user));
    }
    LoopbackFtpServer ftp(path("alice"), "alice", "pw-of-alice", path("ftp.log"), true,
                          {{"bob", "pw-of-bob", path("bob")}});
    WriteTemplate(path("template.cube"));
    std::vector<Rules> rules;
    for (const std::string& user : users) {
        rules.push_back(xml_rules(path("template.cube"), "ftp://" + user + ":pw-of-" + user + "@127.0.0.1:" +
                                                             std::to_string(ftp.port()) + "/data/*.xml"));
    }
    const std::vector<RunResult> results = run_together(rules);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(results[i].exit, 0) << results[i].out << results[i].err;
        EXPECT_EQ(ReadCubeTotals(cube(i)).values.at("REGION"), (std::map<std::string, int>{{users[i], 1}}));
    }
    const std::vector<std::string> cached = files_in(path("cache/tessaform"));
    EXPECT_EQ(cached.size(), 2u);
    for (const std::string& name : cached) EXPECT_EQ(name.find("pw"), std::string::npos) << name;
}

} // namespace
