// The embedded-data loader over arbitrary form data: the first byte chooses
// plain bytes (even) or base64 text (odd), the rest is the stored
// description (text form, binary stream or resource image). Whatever the
// loader accepts builds a form that writes itself out again.
#include "fuzz/fuzz_target.h"

#include <string>

#include "components/foundation/data_loader.h"
#include "platform/core/exceptions.h"
#include "platform/streams/stream.h"
#include "platform/ui/forms.h"

namespace {

// Publishes the event handlers the program's own forms name.
class TfrmFuzz : public vcl::TForm {
    VCL_CLASS(TfrmFuzz, vcl::TForm)
public:
    explicit TfrmFuzz(vcl::TComponent* owner = nullptr) : vcl::TForm(owner, 0) {}
    void handler(vcl::TObject*) {}
    static void DeclareProperties(vcl::TPropertyBuilder<TfrmFuzz>& b) {
        for (const char* name :
             {"cbDimensionChange", "cbOptionsChange", "btnSearchClick", "pnlBottomResize", "lblURLClick"})
            b.method(name, &TfrmFuzz::handler);
    }
};

} // namespace

TESSAFORM_FUZZ_TARGET(embedded_form) {
    using namespace Quorvelutils;
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const data_mem_storage_t storage((data[0] & 1) ? deBase64 : deBytes, bytes.data(),
                                     static_cast<int32_t>(bytes.size()), "TfrmFuzz");
    vcl::TOwned<TfrmFuzz> form(vcl::Create<TfrmFuzz>(nullptr));
    try {
        data_loader()->read_comp(form.get(), vcl::TForm::StaticClass());
        vcl::TMemoryStream out;
        out.WriteComponent(form.get());
    } catch (const vcl::Exception&) {
        return 0;
    }
    return 0;
}
