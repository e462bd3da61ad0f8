#include "builder/app/micro_cube_store.h"

#include "components/storage/micro_cube.h"

namespace {

class TMicroCubeStore : public TCubeFileStore {
public:
    Quorvelcube::TQuorvelCube* LoadTemplate(vcl::TComponent* owner, const std::string& path) override {
        auto* container = vcl::Create<Quorvelutils::TQuorvelMicroCube>(owner);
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
