/*
 * Loads and saves cube files through a container component, with a cap on the records of a loaded
 * template that can be set in the environment.
 */
#include "builder/app/micro_cube_store.h"

#include <cerrno>
#include <cstdlib>

#include "components/storage/micro_cube.h"

uint32_t TemplateRecordLimit() {
    const char* text = std::getenv(TemplateRecordLimitSetting);
    if (!text || !*text) return DefaultTemplateRecordLimit;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // strtoull turns a negative number into a positive one instead of refusing it, hence the test
    // for the sign; 5000000000 does not fit into 32 bits and gives the default too.
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > UINT32_MAX) return DefaultTemplateRecordLimit;
    return uint32_t(v);
}

namespace {

class TMicroCubeStore : public TCubeFileStore {
public:
    Quorvelcube::TQuorvelCube* LoadTemplate(vcl::TComponent* owner, const std::string& path) override {
        auto* container = vcl::Create<Quorvelutils::TQuorvelMicroCube>(owner);
        // The limit has to be set before LoadCube, which does the reading.
        container->SetRecordLimit(TemplateRecordLimit(), TemplateRecordLimitSetting);
        container->LoadCube(path);
        return container->ensure_cube();
    }

    void SaveCube(Quorvelcube::TQuorvelCube* cube, const std::string& path) override {
        vcl::TOwned<Quorvelutils::TQuorvelMicroCube> container(
            vcl::Create<Quorvelutils::TQuorvelMicroCube>(nullptr, cube));
        container->SaveCube(path);
    }
};

} // namespace

std::unique_ptr<TCubeFileStore> MakeMicroCubeStore() {
    return std::make_unique<TMicroCubeStore>();
}
