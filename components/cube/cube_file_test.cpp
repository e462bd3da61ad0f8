/*
 * Runs cube files through whole round trips: saving, loading by path, stream and URL, failing, and
 * stopping a download. The fixture gives each test its own directory and an open source cube, and
 * watch records the order of the load events. Error cases check both the exception and the state
 * the cube is left in, since a failed load closes a cube that was open before.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "components/cube/cube_test_util.h"
#include "components/cube/quorvel_cube.h"
#include "engine/storage/storage_test_util.h"
#include "platform/os/download_test_util.h"
#include "platform/streams/stream.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
namespace fs = std::filesystem;

class CubeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable string.
        std::string tmpl = (fs::temp_directory_path() / "cube_file_XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        path = (dir / "a.cube").string();
        source = testing::new_cube();
        source->Dims()->Add("Region", oft_String);
        source->Dims()->Add("Day", oft_DateTime);
        source->Dims()->Add("YEAR_Day", oft_Smallint, mt_y_split, "Day");
        // open_sales adds dimensions only to a cube that has none, so these three stay, and it
        // supplies the base facts, including the Amount that Total sums.
        testing::open_sales(source.get());
        source->Facts()->add("Total", "Amount", fa_SUM);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Records the events of a load.
    void watch(TQuorvelCube* cube) {
        cube->BeforeOpen = [this](vcl::TObject*) { events.push_back("BeforeOpen"); };
        cube->AfterBind = [this](vcl::TObject*) { events.push_back("AfterBind"); };
        cube->AfterOpen = [this](vcl::TObject*) { events.push_back("AfterOpen"); };
        cube->OnCubeLoaded = [this](vcl::TObject*) { events.push_back("OnCubeLoaded"); };
    }

    fs::path dir;
    std::string path;
    vcl::TOwned<TQuorvelCube> source;
    std::vector<std::string> events;
};

TEST_F(CubeFiles, ASavedCubeLoadsOntoAnotherCube) {
    source->SaveCube(path);
    vcl::TOwned<TQuorvelCube> cube = testing::new_cube();
    watch(cube.get());
    // The blanks around the path must be gone from DataPath afterwards.
    cube->LoadCube("  " + path + " ");

    ASSERT_TRUE(cube->get_active());
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeOpen", "AfterBind", "AfterOpen", "OnCubeLoaded"}));
    EXPECT_EQ(cube->DataPath(), path);
    // The derived dimension is the stored column: three dimensions, not four.
    ASSERT_EQ(cube->Dims()->Count(), 3);
    // Numbers count from 0, so 2 is the third and last dimension.
    EXPECT_EQ(cube->Dims()->Find("YEAR_Day", true)->no(), 2);
    EXPECT_EQ(cube->cube_ptr().cube()->dimension_count(), 3u);
    PXOLAP::testing::expect_same_cube(*source->cube_ptr().cube(), *cube->cube_ptr().cube());
    TCubeFact* total = cube->Facts()->Find("Total", true);
    total->activate();
    // The sales rows add up to 10 + 20 + 30 + 40 = 100.
    EXPECT_EQ(testing::fact_value(cube.get(), total->no()), 100);

    // In the background: the file is read when the load is waited for.
    vcl::TOwned<TQuorvelCube> later = testing::new_cube();
    later->LoadCube(path, 1);
    later->Wait4LoadingCube();
    EXPECT_TRUE(later->get_active());
    EXPECT_FALSE(later->LoadingCube());

    // A DataPath activates through the file; a stream loads the same.
    cube->set_active(false);
    cube->set_active(true);
    EXPECT_TRUE(cube->get_active());
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    vcl::TStringStream stream(bytes.str());
    vcl::TOwned<TQuorvelCube> other = testing::new_cube();
    other->LoadCube(&stream);
    EXPECT_TRUE(other->get_active());
    // A stream load brings in no path, not even one from the stored design.
    EXPECT_EQ(other->DataPath(), "");
}

TEST_F(CubeFiles, FailedLoads) {
    vcl::TOwned<TQuorvelCube> cube = testing::new_cube();
    testing::open_sales(cube.get());
    EXPECT_EQ(raised([&] { cube->LoadCube(" "); }).code, 181);
    // The blank path is refused before the cube is closed.
    EXPECT_TRUE(cube->get_active());

    watch(cube.get());
    const std::string missing = (dir / "missing.cube").string();
    // This failure happens before load_cube is reached, so it adds no BeforeOpen to the events
    // checked at the end.
    EXPECT_EQ(raised([&] { cube->LoadCube(missing); }).cls, "EOLAPLoadingFailed");
    EXPECT_FALSE(cube->get_active());

    // A damaged file fails in the reader; the handler hears of it once.
    std::ofstream(path) << "not a cube file";
    int offered = 0;
    // This handler leaves raise as it is, so the exception still reaches the caller. A count of 1
    // shows that LoadCube did not offer the failure again after load_cube had.
    cube->OnErrorLoadingCube = [&](vcl::TObject*, vcl::Exception&, bool&) { ++offered; };
    EXPECT_EQ(raised([&] { cube->LoadCube(path); }).cls, "EOLAPLoadingException");
    EXPECT_EQ(offered, 1);

    offered = 0;
    cube->OnErrorLoadingCube = [&](vcl::TObject*, vcl::Exception&, bool& raise) {
        ++offered;
        raise = false;
    };
    // The two calls take different routes to the handler: the missing file through LoadCube's own
    // catch, the damaged one through load_cube. Each is offered once, which makes 2, and neither
    // raises.
    cube->LoadCube(missing);
    cube->LoadCube(path);
    EXPECT_EQ(offered, 2);
    EXPECT_FALSE(cube->get_active());
    EXPECT_EQ(cube->DataPath(), path);
    // Only the damaged files got as far as opening.
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeOpen", "BeforeOpen"}));
}

TEST_F(CubeFiles, SavingNeedsAnActiveCubeAndReplacesTheFileWhole) {
    std::ofstream(path) << "previous";
    vcl::TOwned<TQuorvelCube> inactive = testing::new_cube();
    EXPECT_EQ(raised([&] { inactive->SaveCube(path); }).code, 94);
    std::ifstream before(path);
    // The failed save must not have touched the old contents.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "previous");

    source->SaveCube(path);
    std::ifstream after(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}).substr(0, 4), "YM\r\n");
    // The cube file is the only entry, so saving leaves no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A cube file served over HTTP on 127.0.0.1, into a cache of its own.
TEST_F(CubeFiles, LoadsFromAUrlAndStopsOnRequest) {
    download_test::TempDir home;
    const char* old_home = std::getenv("XDG_CACHE_HOME");
    // Copied, because the pointer from getenv may no longer be valid after setenv changes the
    // variable.
    const std::string saved = old_home ? old_home : "";
    setenv("XDG_CACHE_HOME", home.path().c_str(), 1);
    // Keeps the requests to the local server from going through a configured proxy.
    setenv("no_proxy", "*", 1);
    source->SaveCube(path);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    download_test::LoopbackHttpServer server([&](const std::string& p, const std::string&) {
        download_test::LoopbackHttpServer::Response r(200, bytes);
        // Only this path is sent slowly, so its load is still running when the test stops it.
        r.trickle = p == "/slow.cube";
        return r;
    });

    vcl::TOwned<TQuorvelCube> cube = testing::new_cube();
    cube->LoadCube(server.url("/a.cube"));
    EXPECT_TRUE(cube->get_active());
    EXPECT_EQ(cube->DataPath(), server.url("/a.cube"));
    // One data point for each of the four sales rows.
    EXPECT_EQ(cube->get_datapoint_count(), 4);

    cube->LoadCube(server.url("/slow.cube"), 1);
    EXPECT_TRUE(cube->LoadingCube());
    // The first request was for a.cube, so waiting for the second makes sure the slow download has
    // reached the server before it is stopped.
    server.wait_for_requests(2);
    cube->StopLoadingCube();
    // Stopping raises nothing itself; the aborted load is reported to whoever waits for it.
    EXPECT_EQ(raised([&] { cube->Wait4LoadingCube(); }),
              (testing::Raised{"EOLAPLoadingTerminated", 132, "Data download aborted."}));
    EXPECT_FALSE(cube->get_active());
    EXPECT_FALSE(cube->LoadingCube());

    if (old_home)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

} // namespace
} // namespace Quorvelcube
