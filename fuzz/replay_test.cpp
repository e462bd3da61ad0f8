// Replays every file of fuzz/corpus/<target>/ through its target, so that
// every input that ever crashed a reader stays fixed. One test per target.
#include "fuzz/fuzz_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace tessaform::fuzz {

namespace {
std::vector<Target>& registry() {
    static std::vector<Target> all;
    return all;
}
} // namespace

bool register_target(const char* name, TargetFn fn) {
    registry().push_back({name, fn});
    return true;
}

const std::vector<Target>& targets() {
    return registry();
}

namespace {

namespace fs = std::filesystem;

fs::path corpus_root() {
    const char* src = std::getenv("TESSAFORM_SOURCE_DIR");
    return fs::path(src ? src : TESSAFORM_SOURCE_DIR_DEFAULT) / "fuzz" / "corpus";
}

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class CorpusReplay : public testing::Test {
public:
    explicit CorpusReplay(Target t) : target_(t) {}
    void TestBody() override {
        const fs::path dir = corpus_root() / target_.name;
        ASSERT_TRUE(fs::is_directory(dir)) << "no seed corpus at " << dir;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        ASSERT_FALSE(files.empty()) << "empty seed corpus at " << dir;
        for (const auto& f : files) {
            SCOPED_TRACE(f.filename().string());
            std::vector<uint8_t> bytes = read_all(f);
            // A copy of exactly the file's size, so reads past the end show.
            auto* data = new uint8_t[bytes.size() ? bytes.size() : 1];
            std::copy(bytes.begin(), bytes.end(), data);
            target_.fn(data, bytes.size());
            delete[] data;
        }
    }

private:
    Target target_;
};

// Every corpus folder belongs to a target, so a renamed target cannot leave
// its corpus silently unreplayed.
TEST(CorpusReplayTest, EveryCorpusHasATarget) {
    std::set<std::string> names;
    for (const Target& t : targets()) names.insert(t.name);
    for (const auto& e : fs::directory_iterator(corpus_root()))
        if (e.is_directory()) {
            EXPECT_TRUE(names.count(e.path().filename().string())) << e.path();
        }
}

} // namespace
} // namespace tessaform::fuzz

// Targets register themselves during static initialisation, in no fixed
// order between files; their tests are made once main runs.
int main(int argc, char** argv) {
    using namespace tessaform::fuzz;
    testing::InitGoogleTest(&argc, argv);
    for (const Target& t : targets()) {
        testing::RegisterTest("CorpusReplay", t.name, nullptr, nullptr, __FILE__, __LINE__,
                              [t]() -> testing::Test* { return new CorpusReplay(t); });
    }
    return RUN_ALL_TESTS();
}
