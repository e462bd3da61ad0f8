#include "xmldataset/package.h"

#include "platform/classes/class_registry.h"
#include "xmldataset/input_sources.h"
#include "xmldataset/xml_dataset.h"

namespace {

// Runs `setUp` on the first Initialize and `tearDown` on the Finalize that
// balances it; a Finalize without an Initialize does nothing.
class UnitCounter {
public:
    void enter(void (*setUp)()) {
        if (count_++ == 0 && setUp) setUp();
    }
    void leave(void (*tearDown)()) {
        if (count_ == 0) return;
        if (--count_ == 0 && tearDown) tearDown();
    }

private:
    int count_ = 0;
};

UnitCounter commonstrings, saxhandler, saxreader, dataset, exporter, component;

} // namespace

namespace Xmlds_commonstrings {
void Initialize() {
    commonstrings.enter(nullptr);
}
void Finalize() {
    commonstrings.leave(nullptr);
}
} // namespace Xmlds_commonstrings

namespace Xmlds_saxhandler {
void Initialize() {
    saxhandler.enter(nullptr);
}
void Finalize() {
    saxhandler.leave(nullptr);
}
} // namespace Xmlds_saxhandler

namespace Xmlds_saxreader {
void Initialize() {
    saxreader.enter(nullptr);
}
void Finalize() {
    saxreader.leave(nullptr);
}
} // namespace Xmlds_saxreader

namespace Xmlds_dataset {
void Initialize() {
    dataset.enter(&compile_url_pattern);
}
void Finalize() {
    dataset.leave(&release_patterns);
}
} // namespace Xmlds_dataset

namespace Xmlexp_export {
void Initialize() {
    exporter.enter(nullptr);
}
void Finalize() {
    exporter.leave(nullptr);
}
} // namespace Xmlexp_export

namespace Cxmldataset {
void Initialize() {
    component.enter([] { vcl::RegisterClass(TQuorvelXMLDataSet::StaticClass()); });
}
void Finalize() {
    component.leave([] {
        vcl::UnRegisterClass(TQuorvelXMLDataSet::StaticClass());
        Xmlds_dataset::release_wildcard_pattern();
    });
}
} // namespace Cxmldataset

namespace Fenwyx {

std::span<const vcl::TUnitEntry> Units() {
    static const vcl::TUnitEntry units[] = {
        {"Xmlds_commonstrings", &Xmlds_commonstrings::Initialize, &Xmlds_commonstrings::Finalize},
        {"Xmlds_saxhandler", &Xmlds_saxhandler::Initialize, &Xmlds_saxhandler::Finalize},
        {"Xmlds_saxreader", &Xmlds_saxreader::Initialize, &Xmlds_saxreader::Finalize},
        {"Xmlds_dataset", &Xmlds_dataset::Initialize, &Xmlds_dataset::Finalize},
        {"Xmlexp_export", &Xmlexp_export::Initialize, &Xmlexp_export::Finalize},
        {"Cxmldataset", &Cxmldataset::Initialize, &Cxmldataset::Finalize},
    };
    return units;
}

} // namespace Fenwyx
